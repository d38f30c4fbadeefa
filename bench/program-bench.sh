#!/usr/bin/env bash
# Whole-program figures of the release build against two baselines showing the same site: a raw
# WebKitGTK program (bench/raw/RawWebKit.c: one window, one page from a custom scheme, script
# messages answered with a fixed reply) and Debian's Chromium in app mode (`chromium --app`, its
# own profile folder; the package is installed with apt-get when missing). Sites: bench/page, the
# demo game, and bench/page grown to 16 and 128 MiB (bench/MakeBenchSite.cpp); the program serves
# each from its archive, the baselines from the same files in a folder. Runs alternate between the
# programs, RUNS of each (default 7), after one unmeasured start of each; medians and ratios:
#   start: the fork of the program -> its first script, seen as the line it makes the program
#          write (a query's diagnostic line, a script message, a console line in Chromium) on the
#          standard error pipe the harness blocks on;
#   exit:  the fork -> the end of the process (a real wait on it), for a page that closes its
#          window at once (bench/page/close.html; not Chromium, whose app window a page cannot
#          close);
#   memory: the proportional set size (Pss) and the private memory (Private_Clean+Private_Dirty)
#          of the whole process tree, helper processes included, SETTLE seconds after the first
#          script (default 2), from /proc/<pid>/smaps_rollup;
#   requests: bench/ContentSizesBench (the scheme's request time against archive size), whose
#          table becomes bench/plot-requests.png (gnuplot).
# The table goes to standard output and, as Markdown, to $OUT/program.md ($OUT: default
# BUILD-DIR/bench-results), the figures per archive size to $OUT/program.dat.
#
#   bench/program-bench.sh [BUILD-DIR]    (default build/profile: the test hooks drive it)
# Runs under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/profile}")"
runs="${RUNS:-7}"
settle="${SETTLE:-2}"
out="${OUT:-$build/bench-results}"

if [[ -z "${DISPLAY:-}" && -z "${PROGRAM_BENCH_UNDER_XVFB:-}" ]]; then
  PROGRAM_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

sites=(page game 16mib 128mib)
cmake --preset profile -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target thornvale_bench thornvale_bench_game thornvale_bench_16mib \
  thornvale_bench_128mib ContentSizesBench -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$out"
raw="$work/RawWebKit"
bench_build_raw "$root" "$raw"
programs=(quorel raw)
if chromium=$(ensure_chromium); then
  programs+=(chromium)
else
  echo "program-bench: no Chromium; its column stays empty" >&2
fi

# The program, the folder and the archive of each site.
site_program() { if [[ $1 == page ]]; then echo "$build/bench/thornvale_bench"; else echo "$build/bench/thornvale_bench_$1"; fi; }
site_folder() { if [[ $1 == page ]]; then echo "$root/bench/page"; else echo "$build/bench/sites/$1"; fi; }
site_archive() { if [[ $1 == page ]]; then echo "$build/bench/thornvale_bench_resources/page.zip"; else echo "$build/bench/sites/$1.zip"; fi; }

# launch <program> <site> <page>: starts one program on a page of a site (bench_start).
launch() {
  local name=$1 site=$2 page=$3
  rm -rf "$work/steam"
  case $name in
    quorel)
      bench_start "$name" env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
        "$(site_program "$site")" "--url=client://myapp/$page" ;;
    raw)
      bench_start "$name" env HOME="$work/home" "$raw" "$(site_folder "$site")" "$page" ;;
    chromium)
      bench_start "$name" env HOME="$work/home" "$chromium" --no-sandbox \
        --user-data-dir="$work/chromium-profile" --no-first-run --no-default-browser-check \
        --password-store=basic --enable-logging=stderr --v=0 --window-size=1280,800 \
        --app="file://$(site_folder "$site")/$page" ;;
  esac
}

for site in "${sites[@]}"; do
  for name in "${programs[@]}"; do
    launch "$name" "$site" index.html
    bench_await "$name" bench-first-script ||
      echo "program-bench: $name on $site: no first script on the first start" >&2
    bench_stop "$name"
  done
done
for run in $(seq "$runs"); do
  for site in "${sites[@]}"; do
    for name in "${programs[@]}"; do
      launch "$name" "$site" index.html
      if bench_await "$name" bench-first-script; then
        bench_drain "$name"
        echo "$elapsed_us" >>"$work/$name.$site.start"
        sleep "$settle"
        read -r pss private < <(tree_memory "$pid")
        echo "$pss" >>"$work/$name.$site.pss"
        echo "$private" >>"$work/$name.$site.private"
      else
        echo "program-bench: run $run of $name on $site: no first script; it said:" >&2
        tail -5 "$work/$name.err" >&2 || true
      fi
      bench_stop "$name"
    done
  done
  for name in quorel raw; do
    launch "$name" page close.html
    if bench_wait_exit "$name"; then echo "$elapsed_us" >>"$work/$name.page.exit"; fi
  done
done

med() { if [[ -s "$work/$1" ]]; then median <"$work/$1"; else echo nan; fi; }
# row <label> <site> <figure> <unit> <scale>: one line of the table.
row() {
  local label=$1 site=$2 figure=$3 unit=$4 scale=$5 q r c
  q=$(med "quorel.$site.$figure")
  r=$(med "raw.$site.$figure")
  c=$(med "chromium.$site.$figure")
  awk -v l="$label" -v q="$q" -v r="$r" -v c="$c" -v u="$unit" -v k="$scale" 'function f(x) {
      return x == "nan" ? "–" : sprintf("%.1f %s", x / k, u) }
    function ratio(a, b) { return (a == "nan" || b == "nan" || b == 0) ? "–" : sprintf("%.2f×", a / b) }
    BEGIN { printf "| %s | %s | %s | %s | %s | %s |\n", l, f(q), f(r), f(c), ratio(q, r), ratio(q, c) }'
}
{
  echo "| figure | Quorel | raw WebKitGTK | Chromium --app | ratio to raw | ratio to Chromium |"
  echo "|---|---|---|---|---|---|"
  for site in "${sites[@]}"; do
    kib=$(($(stat -c %s "$(site_archive "$site")") / 1024))
    what="$site ($kib KiB archive)"
    [[ $site == page ]] && what="bench/page"
    [[ $site == game ]] && what="demo game"
    [[ $site == 16mib || $site == 128mib ]] && what="bench/page + ${site%mib} MiB archive"
    row "start → first script, $what" "$site" start ms 1000
    row "Pss after load, $what" "$site" pss MiB 1024
    row "private memory after load, $what" "$site" private MiB 1024
  done
  row "start → exit, page closes at once" page exit ms 1000
} >"$out/program.md"
{
  echo "# archive-KiB site start-ms(quorel raw chromium) pss-MiB(quorel raw chromium)"
  for site in "${sites[@]}"; do
    line="$(awk -v b="$(stat -c %s "$(site_archive "$site")")" 'BEGIN {printf "%.2f", b / 1024}')"
    line+=" $site"
    for figure in start pss; do
      for name in quorel raw chromium; do
        value=$(med "$name.$site.$figure")
        line+=" $(awk -v v="$value" -v f="$figure" 'BEGIN {
          if (v == "nan") print "NaN"; else printf "%.2f", f == "start" ? v / 1000 : v / 1024 }')"
      done
    done
    echo "$line"
  done
} >"$out/program.dat"
echo "program figures, medians of $runs interleaved runs each:"
cat "$out/program.md"

echo
echo "content requests (bench/ContentSizesBench):"
"$build/bench/ContentSizesBench" --benchmark_filter='BM_' >"$work/sizes.txt" 2>/dev/null
sed -n '/^MiB /,$p' "$work/sizes.txt"
awk '/^[0-9]+ +(small|large) / {gsub("ms", "", $3); gsub("ms", "", $4); gsub("ms", "", $5);
  print $1, $2, $3, $4, $5}' "$work/sizes.txt" >"$work/sizes.dat"
{
  echo "| archive | entry | request | one copy | eager reader | request / copy |"
  echo "|---|---|---|---|---|---|"
  awk '{printf "| %s MiB | %s | %s ms | %s ms | %s ms | %.2f× |\n", $1, $2, $3, $4, $5, $3 / $4}' \
    "$work/sizes.dat"
} >"$out/requests.md"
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
