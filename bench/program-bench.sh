#!/usr/bin/env bash
# Whole-program figures of the release build against a raw WebKitGTK program (bench/raw/
# RawWebKit.c: one window, one page from a custom scheme, script messages answered with a fixed
# reply), both showing the same page (bench/page). Runs alternate between the two programs, RUNS
# of each (default 7); the medians and their ratios are printed:
#   start: process start -> the page's first script (the line it makes the program write);
#   exit:  process start -> the process has ended, for a page that closes its window at once;
#   memory: the proportional set size (Pss) and the private memory (Private_Clean+Private_Dirty)
#          of the whole process tree, WebKit's helper processes included, SETTLE seconds after
#          the first script (default 2), from /proc/<pid>/smaps_rollup;
#   requests: bench/ContentSizesBench (the scheme's request time against archive size), whose
#          table becomes bench/plot-requests.png (gnuplot);
#   queries: bench/query-bench.sh, when present.
#
#   bench/program-bench.sh [BUILD-DIR]    (default build/profile: the test hooks drive it)
# Runs under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${1:-$root/build/profile}"
runs="${RUNS:-7}"
settle="${SETTLE:-2}"

if [[ -z "${DISPLAY:-}" && -z "${PROGRAM_BENCH_UNDER_XVFB:-}" ]]; then
  PROGRAM_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

cmake --preset profile -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target thornvale_bench ContentSizesBench -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
raw="$work/RawWebKit"
bench_build_raw "$root" "$raw"
program="$build/bench/thornvale_bench"
mkdir -p "$work/home"

# launch <name> <page>: starts one program on the page (index.html or close.html), its standard
# error into $work/<name>.err; sets $pid and $t0.
launch() {
  local name=$1 page=$2
  rm -rf "$work/steam"
  t0=$(now_ms)
  if [[ $name == quorel ]]; then
    env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
      "$program" "--url=client://myapp/$page" >/dev/null 2>"$work/$name.err" &
  else
    env HOME="$work/home" "$raw" "$root/bench/page" "$page" >/dev/null 2>"$work/$name.err" &
  fi
  pid=$!
}

for run in $(seq "$runs"); do
  for name in quorel raw; do
    launch "$name" index.html
    ms=$(first_script "$name")
    if [[ -n "$ms" ]]; then
      echo "$ms" >>"$work/$name.start"
      sleep "$settle"
      read -r pss private < <(tree_memory "$pid")
      echo "$pss" >>"$work/$name.pss"
      echo "$private" >>"$work/$name.private"
    else
      echo "program-bench: run $run of $name: no first script" >&2
    fi
    stop
    launch "$name" close.html
    if timeout 20 tail --pid="$pid" -f /dev/null; then
      echo $(($(now_ms) - t0)) >>"$work/$name.exit"
    fi
    stop
  done
done

report() { report_pair "$1" quorel raw "$2" "$3" "$4"; }
echo "program figures, medians of $runs interleaved runs each (Quorel, raw WebKitGTK, ratio):"
report "start -> first page script" start ms 1
report "start -> exit, page closes at once" exit ms 1
report "process tree Pss after load" pss MiB 1024
report "process tree private after load" private MiB 1024

echo
echo "content requests (bench/ContentSizesBench):"
"$build/bench/ContentSizesBench" --benchmark_filter='BM_' >"$work/sizes.txt" 2>/dev/null
sed -n '/^MiB /,$p' "$work/sizes.txt"
awk '/^[0-9]+ +(small|large) / {gsub("ms", "", $3); gsub("ms", "", $4); gsub("ms", "", $5);
  print $1, $2, $3, $4, $5}' "$work/sizes.txt" >"$work/sizes.dat"
if command -v gnuplot >/dev/null; then
  gnuplot <<PLOT
set terminal png size 800,500
set output "$root/bench/plot-requests.png"
set title "One request to the game's scheme against archive size"
set xlabel "archive size (MiB)"
set ylabel "time per request (ms)"
set logscale xy
set key left top
set grid
plot "< grep small $work/sizes.dat" using 1:3 with linespoints title "small entry", \
     "< grep large $work/sizes.dat" using 1:3 with linespoints title "large entry", \
     "< grep small $work/sizes.dat" using 1:4 with linespoints title "one copy of the archive", \
     "< grep small $work/sizes.dat" using 1:5 with linespoints title "eager reader, small entry"
PLOT
  echo "plot: bench/plot-requests.png"
else
  echo "plot: gnuplot is not installed (Debian: gnuplot-nox)"
fi

echo
if [[ -x "$root/bench/query-bench.sh" ]]; then
  echo "queries (bench/query-bench.sh):"
  "$root/bench/query-bench.sh" "$build" || echo "queries: bench/query-bench.sh failed"
else
  echo "queries: see bench/query-bench.sh"
fi
