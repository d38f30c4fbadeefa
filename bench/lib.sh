# shellcheck shell=bash
# Pieces the whole-program benchmark scripts share; sourced, not run.

# Builds the raw WebKitGTK program (bench/raw/RawWebKit.c) into $2, from the tree at $1.
bench_build_raw() {
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -Werror -o "$2" "$1/bench/raw/RawWebKit.c" \
    $(pkg-config --cflags --libs webkit2gtk-4.1)
}

# The median of the numbers on standard input, one a line ("nan" for none).
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
