#!/usr/bin/env bash
# The plots of bench/run-all.sh from the figures its benchmarks wrote to RESULTS-DIR:
#   bench/plot-values.png   each value size's round trip against the raw program's (ratio), the
#                           raw program's also relayed through an isolated world, from
#                           values.dat (query-bench.sh);
#   bench/plot-archive.png  start and memory against the archive's size of bench/page and its
#                           16 and 128 MiB sites (the demo game is another page: table only),
#                           from program.dat (program-bench.sh).
#
#   bench/plot-results.sh RESULTS-DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
results="$1"
if ! command -v gnuplot >/dev/null; then
  echo "plots: gnuplot is not installed (Debian: gnuplot-nox)"
  exit 0
fi
sites="< grep -v -e '^#' -e ' game ' $results/program.dat"
gnuplot <<PLOT
set terminal png size 800,500
set output "$root/bench/plot-values.png"
set title "A value's round trip against the raw WebKitGTK program's"
set xlabel "value size (bytes)"
set ylabel "Quorel / raw program"
set logscale x
set yrange [0:*]
set key right top
set grid
plot "$results/values.dat" using 1:2 with linespoints title "StorageGet / least work", \
     "$results/values.dat" using 1:3 with linespoints title "StorageGet / echo", \
     "$results/values.dat" using 1:4 with linespoints title "StorageSet / least work", \
     "$results/values.dat" using 1:5 with linespoints title "StorageSet / echo", \
     "$results/values.dat" using 1:6 with linespoints title "StorageGet / relayed least work", \
     "$results/values.dat" using 1:7 with linespoints title "StorageSet / relayed least work", \
     1 with lines dashtype 2 title "same time"
set terminal png size 1000,450
set output "$root/bench/plot-archive.png"
set multiplot layout 1,2 title "bench/page with its archive grown by pictures it never shows"
set logscale x
set xlabel "archive size (KiB)"
set yrange [0:*]
set key left bottom
set title "start -> first script"
set ylabel "ms"
plot "$sites" using 1:3 with linespoints title "Quorel", \
     "$sites" using 1:4 with linespoints title "raw WebKitGTK", \
     "$sites" using 1:5 with linespoints title "Chromium --app"
set title "Pss of the process tree after load"
set ylabel "MiB"
plot "$sites" using 1:6 with linespoints title "Quorel", \
     "$sites" using 1:7 with linespoints title "raw WebKitGTK", \
     "$sites" using 1:8 with linespoints title "Chromium --app"
unset multiplot
PLOT
echo "plots: bench/plot-values.png bench/plot-archive.png"
