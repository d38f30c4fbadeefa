#!/usr/bin/env bash
# Private memory (Private_Clean + Private_Dirty, /proc/<pid>/smaps_rollup) of each process of the
# tree around a burst of 10,000 queries: the release program runs tests/e2e/load.probe's burst
# (its 10 MiB line left out), the raw WebKitGTK program (bench/raw/RawWebKit.c, built here) the
# same burst of script messages (bench/queries/raw/burst.html); runs alternate, RUNS of each
# (default 3). Each process (UI, web, network) is read when the page is ready, after the burst and
# after a 3 s pause; the medians are printed per process and for the tree.
#
#   bench/memory-bench.sh [BUILD-DIR]      (default build/profile: the test hooks drive it)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${1:-$root/build/profile}"
runs="${RUNS:-3}"
# Runs under xvfb-run when there is no DISPLAY.
if [[ -z "${DISPLAY:-}" && -z "${MEMORY_BENCH_UNDER_XVFB:-}" ]]; then
  MEMORY_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
bench_prepare_e2e "$root" "$build"
# The load probe without its 10 MiB line, which would follow the settle reading at once.
cat "$root/tests/e2e/engine-helpers.probe" "$root/tests/e2e/load.probe" |
  sed 's/^const units = .*/await e2e.pause(1000); return "no ten-mib";/' >"$work/load.probe"

private_mib() {
  awk '/^Private_(Clean|Dirty):/ {q += $2} END {printf "%.0f", q / 1024}' "/proc/$1/smaps_rollup" \
    2>/dev/null || echo 0
}

# read_tree <name> <pid> <stage>: appends "<stage> <process> <MiB>" lines to $work/<name>.mem.
read_tree() {
  local name=$1 pid=$2 stage=$3 child kind
  echo "$stage ui $(private_mib "$pid")" >>"$work/$name.mem"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    case "$(tr '\0' ' ' <"/proc/$child/cmdline")" in
      *WebKitWebProcess*) kind=web ;;
      *WebKitNetworkProcess*) kind=network ;;
      *) kind=other ;;
    esac
    echo "$stage $kind $(private_mib "$child")" >>"$work/$name.mem"
  done
}

# run <name>: one run; the program's standard error tells when to read. It goes to
# $work/run.err, and its mark lines alone to a pipe that this shell blocks on.
run() {
  local name=$1 pid marks stage=0 line fd
  rm -rf "$work/steam" "$work/run.err" "$work/marks"
  mkfifo "$work/marks"
  if [[ $name == quorel ]]; then
    marks=('script 2 done' 'script 3 done load burst' 'script 4 done')
  else
    marks=('message mark ready' 'message mark burst' 'message mark settled')
  fi
  local pattern="${marks[0]}|${marks[1]}|${marks[2]}"
  if [[ $name == quorel ]]; then
    env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
      "$build/tests/e2e/thornvale_e2e" --e2e-probe --url=client://myapp/frame.html \
      "--e2e-probe-script=$work/load.probe" >/dev/null \
      2> >(tee "$work/run.err" | grep --line-buffered -E "$pattern" >"$work/marks") &
  else
    env HOME="$work/home" "$raw" "$root/bench/queries/raw" burst.html >/dev/null \
      2> >(tee "$work/run.err" | grep --line-buffered -E "$pattern" >"$work/marks") &
  fi
  pid=$!
  exec {fd}<"$work/marks"
  while ((stage < 3)) && IFS= read -r -t 120 -u "$fd" line; do
    if [[ $line == *"${marks[$stage]}"* ]]; then
      read_tree "$name" "$pid" "$stage"
      stage=$((stage + 1))
    fi
  done
  cat <&"$fd" >/dev/null &
  exec {fd}<&-
  wait "$pid" 2>/dev/null || true
  if ((stage < 3)); then
    echo "$name: the run ended before its readings; it said:" >&2
    grep -vE '^(OnQuery |RawWebKit message [SG])' "$work/run.err" | tail -20 >&2
    exit 1
  fi
}

for _ in $(seq "$runs"); do
  run quorel
  run raw
done

figure() { awk -v s="$2" -v k="$3" '$1 == s && $2 == k {print $3}' "$work/$1.mem" | median; }
tree_figure() {
  # Sum per run: the lines of one run's stage come in order, ui first.
  awk -v s="$2" '$1 == s && $2 == "ui" {if (n) print sum; sum = 0; n++} $1 == s {sum += $3}
    END {if (n) print sum}' "$work/$1.mem" | median
}
echo "private memory around a burst of 10,000 queries, medians of $runs runs (MiB: ready, after" \
  "the burst, 3 s later):"
for name in quorel raw; do
  for kind in ui web network; do
    printf '%-7s %-8s %6s %6s %6s\n' "$name" "$kind" "$(figure "$name" 0 "$kind")" \
      "$(figure "$name" 1 "$kind")" "$(figure "$name" 2 "$kind")"
  done
  printf '%-7s %-8s %6s %6s %6s\n' "$name" tree "$(tree_figure "$name" 0)" \
    "$(tree_figure "$name" 1)" "$(tree_figure "$name" 2)"
done
