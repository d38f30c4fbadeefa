#!/usr/bin/env bash
# Every benchmark in one go, for the README's "Performance" section: the text conversions
# (TextBench), the whole program against the raw WebKitGTK program and Chromium
# (program-bench.sh: start, exit, memory on four sites, the scheme's requests), the queries and
# values (query-bench.sh), a query's instructions in the UI process (query-instructions.sh), its
# processor time in every process and thread (query-profile.sh), the web process's collections
# (collector-bench.sh) and the memory around a burst (memory-bench.sh).
# The tables go, as Markdown, to $OUT/results.md ($OUT: default BUILD-DIR/bench-results) and into
# the README's blocks for them (bench/update-readme.sh; not with UPDATE_README=0), the plots to bench/:
#   plot-values.png   each value size's round trip against the raw program's (ratio);
#   plot-archive.png  start and memory against archive size, the three programs;
#   plot-requests.png one request to the game's scheme against archive size.
#
#   bench/run-all.sh [BUILD-DIR]     (default build/profile, the optimised build with the test hooks that drive it; RUNS, SETTLE as the scripts take)
# Runs under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build/profile}")"
export OUT="${OUT:-$build/bench-results}"

if [[ -z "${DISPLAY:-}" && -z "${RUN_ALL_UNDER_XVFB:-}" ]]; then
  RUN_ALL_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
export PROGRAM_BENCH_UNDER_XVFB=1 MEMORY_BENCH_UNDER_XVFB=1
mkdir -p "$OUT"
cmake --preset profile -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target TextBench -j2 >/dev/null

echo "== text conversions (TextBench)"
"$build/bench/TextBench" --benchmark_min_time=0.2 2>/dev/null | tee "$OUT/text.txt" |
  sed -n '/^conversion /,$p'
{
  echo "| conversion | text | size | time | one copy | ratio |"
  echo "|---|---|---|---|---|---|"
  awk '/^Utf(8ToUtf16|16ToUtf8)\// {split($1, p, "/");
    printf "| %s | %s | %s B | %s µs | %s µs | %s |\n", p[1], p[2], $2, $3, $5, $7}' "$OUT/text.txt" |
    sed 's/x |$/× |/'
} >"$OUT/text.md"

echo "== whole program (program-bench.sh)"
"$root/bench/program-bench.sh" "$build"
echo "== queries and values (query-bench.sh)"
"$root/bench/query-bench.sh" "$build"
echo "== a query's instructions (query-instructions.sh)"
"$root/bench/query-instructions.sh" "$build"
echo "== a query's processor time by process, thread and library (query-profile.sh)"
"$root/bench/query-profile.sh" "$build"
echo "== the web process's collections (collector-bench.sh)"
"$root/bench/collector-bench.sh" "$build"
echo "== memory around a burst (memory-bench.sh)"
"$root/bench/memory-bench.sh" "$build" | tee "$OUT/memory.txt"
{
  echo '```'
  grep -E '^(quorel|raw) ' "$OUT/memory.txt"
  echo '```'
} >"$OUT/memory.md"

{
  echo "### Text conversions"
  echo
  cat "$OUT/text.md"
  echo
  echo "### Start and memory"
  echo
  cat "$OUT/program.md"
  echo
  echo "### Queries"
  echo
  cat "$OUT/queries.md"
  echo
  cat "$OUT/instructions.md"
  echo
  cat "$OUT/profile.md"
  echo "### Values"
  echo
  cat "$OUT/values.md"
  echo
  echo "### Collections in the web process"
  echo
  cat "$OUT/collector.md"
  echo
  echo "### Memory around a burst (MiB: ready, after the burst, 3 s later)"
  echo
  cat "$OUT/memory.md"
  echo
  echo "### Requests to the game's scheme"
  echo
  cat "$OUT/requests.md"
} >"$OUT/results.md"

"$root/bench/plot-results.sh" "$OUT"
echo "tables: $OUT/results.md"
# The README's tables from this run; UPDATE_README=0 leaves the README alone.
if [[ "${UPDATE_README:-1}" != 0 ]]; then "$root/bench/update-readme.sh" "$OUT"; fi
