#!/usr/bin/env bash
# A query's cost in the UI process counted in instructions, which, unlike time, hardly varies from
# run to run: the program and the raw WebKitGTK program relayed through an isolated world
# (bench/raw/RawWebKit.c --world, its pages opened with "?relay") each make FEW and then MANY
# sequential StorageGet (a 64 B value) and GetAchieved round trips under valgrind's callgrind (the
# UI process only), the same page in both (the program's the start page of a game folder with
# bench/queries/program/post.js, which makes each round trip a query); the difference of the two
# runs' instructions over the difference of their query counts is the cost of one query, start and
# close taken out (and the program's memory watch, a timer whose share grows with the run's time,
# which valgrind stretches). Builds the profile preset and installs Debian's valgrind when it is
# missing. Prints the table and writes it as Markdown to $OUT/instructions.md ($OUT: default
# BUILD-DIR/bench-results).
#
#   bench/query-instructions.sh [BUILD-DIR]     (default build/profile; FEW=1000, MANY=3000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/profile}")"
few="${FEW:-1000}"
many="${MANY:-3000}"
out="${OUT:-$build/bench-results}"
if ! command -v valgrind >/dev/null; then
  echo "bench: installing Debian's valgrind package" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq valgrind >&2
fi
bench_prepare_e2e "$root" "$build"
mkdir -p "$out"
labels=(StorageGet GetAchieved)
requests=("StorageGet bench-key" "GetAchieved ")

# per_query <label> <kind>: instructions per query of one program (kind: program or raw).
per_query() {
  local label=$1 kind=$2 count totals=()
  for count in "$few" "$many"; do
    rm -f "$work/one.out"
    if [[ $kind == program ]]; then
      rm -rf "$work/steam"
      env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
        QUOREL_STEAM_STATS_DELAY_MS=0 timeout 900 xvfb-run -a -s "-screen 0 1280x800x24" \
        valgrind --tool=callgrind --trace-children=no --smc-check=all-non-file \
        --callgrind-out-file="$work/one.out" "$build/tests/e2e/thornvale_e2e" \
        "--game-folder=$work/game-$label.$count" \
        >/dev/null 2>"$work/one.stderr" || true
    else
      rm -rf "$work/storage"
      mkdir -p "$work/storage"
      env HOME="$work/home" timeout 900 xvfb-run -a -s "-screen 0 1280x800x24" \
        valgrind --tool=callgrind --trace-children=no --smc-check=all-non-file \
        --callgrind-out-file="$work/one.out" "$raw" --world quorel-raw-relay "$work/pages" \
        "$label.$count.html?relay" "$work/storage" >/dev/null 2>"$work/one.stderr" || true
    fi
    local total
    total=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$work/one.out" 2>/dev/null | head -n1)
    if [[ -z "$total" ]]; then
      echo "$kind $label $count: no instruction count; it said:" >&2
      grep -av '^OnQuery\|^RawWebKit message [SG]' "$work/one.stderr" | tail -5 >&2
      exit 1
    fi
    # The memory watch's scan of the processes runs twice a second whatever the queries do; under
    # valgrind a query lasts about ten times as long, so its share is left out.
    local watch
    watch=$(callgrind_annotate --inclusive=yes --threshold=100 "$work/one.out" 2>/dev/null |
      sed -n 's/^ *\([0-9,]*\) .*MemoryWatch::Tick.*/\1/p' | head -n1 | tr -d ,)
    totals+=("$((total - ${watch:-0}))")
  done
  awk -v a="${totals[0]}" -v b="${totals[1]}" -v n="$((many - few))" \
    'BEGIN {printf "%.0f", (b - a) / n}'
}

{
  echo "| query | Quorel | raw WebKitGTK, relayed through an isolated world | ratio |"
  echo "|---|---|---|---|"
  for i in "${!labels[@]}"; do
    label=${labels[$i]}
    for count in "$few" "$many"; do bench_round_trip_pages "$label" "${requests[$i]}" "$count"; done
    ours=$(per_query "$label" program)
    relayed=$(per_query "$label" raw)
    echo "| \`$label\`, UI process, instructions per query | $ours | $relayed |" \
      "$(awk -v a="$ours" -v b="$relayed" 'BEGIN {printf "%.2f×", a / b}') |"
  done
} | tee "$out/instructions.md"
