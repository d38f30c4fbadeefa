#!/usr/bin/env bash
# Query round trips with large values, measured in the page: builds the release preset, then runs
# bench/queries/large.probe (a 1 MiB value read 200 times, one written 100 times) in the test game
# under a virtual X server, RUNS times, alternating with BASELINE (another build of
# tests/e2e/thornvale_e2e, an older commit's, say), and prints the medians and their ratio.
#
#   BASELINE=<thornvale_e2e> bench/large-query-bench.sh [BUILD-DIR]   (default build/release; RUNS=5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${1:-$root/build/release}"
runs="${RUNS:-5}"
baseline="${BASELINE:-}"
if [[ -z "$baseline" || ! -x "$baseline" ]]; then
  echo "large-query-bench: set BASELINE to another build's tests/e2e/thornvale_e2e" >&2
  exit 2
fi
cmake --preset release -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target thornvale_e2e -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
labels=(StorageGet-1MiB StorageSet-1MiB)

# measure <name> <executable> <run>: one run; appends each mean to $work/<name>.<label>.
measure() {
  local name=$1 exe=$2 run=$3 label ms
  rm -rf "$work/steam"
  env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
    timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" "$exe" \
    --url=client://myapp/frame.html "--e2e-probe-script=$root/bench/queries/large.probe" \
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

for run in $(seq "$runs"); do
  measure this "$build/tests/e2e/thornvale_e2e" "$run"
  measure baseline "$baseline" "$run"
done
for label in "${labels[@]}"; do
  m=$(median <"$work/this.$label")
  b=$(median <"$work/baseline.$label")
  echo "large queries: $label, $runs runs: median $m ms against baseline $b ms" \
    "(ratio $(awk -v a="$m" -v b="$b" 'BEGIN {printf "%.2f", a / b}'))"
done
