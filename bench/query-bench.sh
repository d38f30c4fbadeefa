#!/usr/bin/env bash
# Query round trips of the windowed engine, measured in the page: builds the profile preset (release with the test hooks), then
# runs bench/queries/bench.probe (5,000 sequential StorageGet, then 5,000 GetAchieved) in the test
# game under a virtual X server, RUNS times, and prints each run's means, their medians and bests.
# Each run is followed by one of the raw WebKitGTK program (bench/raw/RawWebKit.c, built here), whose
# page (bench/queries/raw/index.html) makes the same round trips as script messages with a fixed
# reply; the figures are printed side by side with their ratio.
#
#   bench/query-bench.sh [BUILD-DIR]      (default build/profile: the test hooks drive it; RUNS=5 by default)
#
# With BASELINE=<another build of tests/e2e/thornvale_e2e> (an older commit's, say) its runs are
# interleaved too and compared the same way.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${1:-$root/build/profile}"
runs="${RUNS:-5}"
baseline="${BASELINE:-}"
cmake --preset profile -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target thornvale_e2e -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
raw="$work/RawWebKit"
bench_build_raw "$root" "$raw"
labels=(StorageGet GetAchieved)

best() { sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# measure <name> <executable> <run>: one run; appends each mean to $work/<name>.<label>.
measure() {
  local name=$1 exe=$2 run=$3 label ms
  rm -rf "$work/steam"
  # The diagnostic lines (one per query) go to a file, as a launcher that keeps them would.
  env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
    QUOREL_STEAM_STATS_DELAY_MS=0 \
    timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "$exe" \
    --url=client://myapp/frame.html "--e2e-probe-script=$root/bench/queries/bench.probe" \
    >"$work/run.stdout" 2>"$work/run.stderr" || true
  for label in "${labels[@]}"; do
    ms=$(sed -n "s/^e2e-probe: script [0-9]* done bench $label [0-9]* mean-ms \([0-9.]*\)$/\1/p" \
      "$work/run.stderr")
    if [[ -z "$ms" ]]; then
      echo "$name run $run: no $label figure; the run said:" >&2
      grep -v '^OnQuery ' "$work/run.stderr" | tail -20 >&2
      exit 1
    fi
    echo "$ms" >>"$work/$name.$label"
    echo "$name run $run: $label mean round trip $ms ms"
  done
}

# measure_raw <run>: one run of the raw program; appends each mean to $work/raw.<label>.
measure_raw() {
  local run=$1 label ms
  env HOME="$work/home" timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "$raw" \
    "$root/bench/queries/raw" index.html >/dev/null 2>"$work/raw.stderr" || true
  for label in "${labels[@]}"; do
    ms=$(sed -n "s/^RawWebKit message bench $label [0-9]* mean-ms \([0-9.]*\)$/\1/p" \
      "$work/raw.stderr")
    if [[ -z "$ms" ]]; then
      echo "raw run $run: no $label figure; the run said:" >&2
      grep -v '^RawWebKit message [SG]' "$work/raw.stderr" | tail -20 >&2
      exit 1
    fi
    echo "$ms" >>"$work/raw.$label"
    echo "raw run $run: $label mean round trip $ms ms"
  done
}

compare() {
  local label=$1 name=$2 m b
  m=$(median <"$work/this.$label")
  b=$(best <"$work/this.$label")
  local om ob
  om=$(median <"$work/$name.$label")
  ob=$(best <"$work/$name.$label")
  echo "queries: $label, $runs runs: median $m ms against $name $om ms (ratio $(ratio "$m" "$om"));" \
    "best $b ms against $name $ob ms (ratio $(ratio "$b" "$ob"))"
}

for run in $(seq "$runs"); do
  measure this "$build/tests/e2e/thornvale_e2e" "$run"
  measure_raw "$run"
  if [[ -n "$baseline" ]]; then measure baseline "$baseline" "$run"; fi
done
for label in "${labels[@]}"; do
  compare "$label" raw
  if [[ -n "$baseline" ]]; then compare "$label" baseline; fi
done
