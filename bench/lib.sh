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

now_ms() { date +%s%3N; }

# Every process below pid, pid included.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

# "<Pss KiB> <private KiB>" summed over the process tree of pid.
tree_memory() {
  local pss=0 private=0 p a b c
  for p in $(tree "$1"); do
    read -r a b c < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {q += $2}
      END {print p + 0, q + 0, 0}' /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0 0")
    pss=$((pss + a)) private=$((private + b))
  done
  echo "$pss $private"
}

# Of the program started last (its pid in $pid, its start in $t0, its standard error in
# $work/NAME.err): the milliseconds from start to its first-script line, polled every
# millisecond or so; empty when it never came within 20 s.
first_script() {
  local name=$1 deadline=$(($(now_ms) + 20000))
  while (($(now_ms) < deadline)); do
    if grep -q "bench-first-script" "$work/$name.err" 2>/dev/null; then
      echo $(($(now_ms) - t0))
      return
    fi
    sleep 0.001
  done
}

# Ends the program started last and waits for it.
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# One figure of two programs: LABEL, the medians of $work/FIRST.FILE and $work/SECOND.FILE
# divided by SCALE, the UNIT, and their ratio.
report_pair() {
  local label=$1 first=$2 second=$3 file=$4 unit=$5 scale=$6 a b
  a=$(median <"$work/$first.$file")
  b=$(median <"$work/$second.$file")
  awk -v l="$label" -v a="$a" -v b="$b" -v u="$unit" -v k="$scale" 'BEGIN {
    printf "%-34s %10.1f %s %10.1f %s %7.2fx\n", l, a / k, u, b / k, u, (b > 0 ? a / b : 0) }'
}
