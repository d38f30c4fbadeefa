#!/usr/bin/env bash
# Where the time to the first script goes: runs a program built with the bench page (default
# the release build's thornvale_bench) RUNS times (default 7) with QUOREL_TRACE_START=1, notes
# the wall clock just before each fork as bench/program-bench.sh does, and prints, for every
# step of the start the runtime traces, the median time from the fork to the step and from the
# step before, then the fork to the first script's line itself (the "OnQuery" line of
# bench/page's first script). Each program of PROGRAMS (paths; default the release build's
# thornvale_bench and thornvale_bench_128mib) runs in turn, alternating.
#
#   RUNS=7 bench/start-trace.sh [BUILD-DIR]    or    PROGRAMS="a b" bench/start-trace.sh
# Runs under xvfb-run when there is no DISPLAY.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/release}")"
runs="${RUNS:-7}"

if [[ -z "${DISPLAY:-}" && -z "${START_TRACE_UNDER_XVFB:-}" ]]; then
  START_TRACE_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi

read -r -a programs <<<"${PROGRAMS:-$build/bench/thornvale_bench $build/bench/thornvale_bench_128mib}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"

# One start of program number $1; appends "<step>\t<us after the fork>" lines to $work/$1.steps.
trace_once() {
  local index=$1 program=${programs[$1]}
  rm -rf "$work/steam"
  bench_start "p$index" env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
    QUOREL_TRACE_START=1 "$program" --url=client://myapp/index.html
  if ! bench_await "p$index" bench-first-script; then
    echo "start-trace: $program: no first script" >&2
    bench_stop "p$index"
    return
  fi
  local first=$elapsed_us
  bench_stop "p$index"
  {
    sed -n 's/^start-trace: +[0-9.]* ms \(.*\) (epoch \([0-9]*\) us)$/\1\t\2/p' "$work/p$index.err" |
      awk -F'\t' -v t0="$t0" '{ printf "%s\t%d\n", $1, $2 - t0 }'
    printf 'first script\t%d\n' "$first"
  } >>"$work/p$index.steps"
}

for i in "${!programs[@]}"; do trace_once "$i"; rm -f "$work/p$i.steps"; done  # warm the caches
for _ in $(seq "$runs"); do
  for i in "${!programs[@]}"; do trace_once "$i"; done
done

for i in "${!programs[@]}"; do
  echo "${programs[$i]##*/}: medians of $runs starts, ms after the fork"
  printf '  %-40s %9s %9s\n' step "at" "+step"
  # Steps in the order of their medians; each step's gap is to the one before it.
  awk -F'\t' '{ n[$1]++; v[$1, n[$1]] = $2 }
    END { for (s in n) { k = n[s]; for (a = 1; a <= k; a++) x[a] = v[s, a]
            for (a = 1; a <= k; a++) for (b = a + 1; b <= k; b++) if (x[b] < x[a]) { t = x[a]; x[a] = x[b]; x[b] = t }
            med = (k % 2) ? x[(k + 1) / 2] : (x[k / 2] + x[k / 2 + 1]) / 2
            printf "%.1f\t%s\n", med / 1000, s } }' "$work/p$i.steps" |
    sort -g | awk -F'\t' '{ printf "  %-40s %9.1f %9.1f\n", $2, $1, $1 - last; last = $1 }'
done
