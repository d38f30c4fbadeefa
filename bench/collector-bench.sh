#!/usr/bin/env bash
# The web process's garbage collections over the query sequence (bench/queries/raw/index.html in
# every program, the program's from a game folder as in bench/query-bench.sh), read from
# JavaScriptCore's own log (JSC_logGC=1), RUNS times (default 3) each, alternately: the program; the
# program with the engine's young-generation collection timer off
# (JSC_percentCPUPerMBForEdenTimer=0); the raw WebKitGTK program relayed through an isolated world.
# For each run: the kinds of collection in order (E young generation, F full), how many, their
# pauses in all, and the two query means. The engine starts collections from two timers, one per
# kind, each paced by what was allocated and abandoned since and by what its own last collection
# freed; a timer whose last collection freed nothing stops until the other kind runs. Writes the
# table as Markdown to $OUT/collector.md ($OUT: default BUILD-DIR/bench-results).
#
#   bench/collector-bench.sh [BUILD-DIR]      (default build/profile)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/profile}")"
runs="${RUNS:-3}"
out="${OUT:-$build/bench-results}"
bench_prepare_e2e "$root" "$build"
mkdir -p "$out"

# collections <stderr file>: "<kinds> <count> <pauses ms>" from the log's lines (of every heap in
# the processes; the page's makes nearly all. Other output may split a line, so kinds and pauses
# are read as they come, not line by line).
collections() {
  grep -a -o '=> [A-Za-z]*Collection\|cycle [0-9.]*ms END' "$1" |
    awk '/Collection/ {k = k substr($2, 1, 1); next} {sub("ms", "", $2); p += $2}
      END {printf "%s %d %.1f\n", (k == "" ? "-" : k), length(k), p}'
}

# figure <stderr file> <label>: the mean of the label's line, found anywhere in a line (the web
# process's log may have been written into the middle of the program's line).
figure() {
  grep -a -o "bench $2 [0-9]* mean-ms [0-9.]*" "$1" | awk 'END {if (NR) print $NF}'
}

# row <name> <stderr file> <StorageGet ms> <GetAchieved ms>
row() {
  local kinds count pauses young
  read -r kinds count pauses < <(collections "$2")
  young="${kinds//[^E]/}"
  [[ ${#kinds} -gt 40 ]] && kinds="${kinds:0:40}…"
  echo "| $1 | $count | ${#young} | $pauses ms | $kinds | $3 ms | $4 ms |" | tee -a "$work/rows"
}

bench_game_folder "$work/game" "$root/bench/queries/raw/index.html"
program="$build/tests/e2e/thornvale_e2e"

# measured <name> <stderr file> <run>: the run's row, or the end of what it said and a failure.
measured() {
  local get achieved
  get=$(figure "$2" StorageGet)
  achieved=$(figure "$2" GetAchieved)
  if [[ -z "$get" || -z "$achieved" ]]; then
    echo "$1, run $3: no query figures; the run said:" >&2
    grep -av '^OnQuery \|^RawWebKit message [SG]' "$2" | grep -av 'GC<' | tail -20 >&2
    exit 1
  fi
  row "$1, run $3" "$2" "$get" "$achieved"
}

for ((run = 1; run <= runs; run++)); do
  bench_run_program "$program" "$work/game" "$work/program.stderr" JSC_logGC=1
  measured "Quorel" "$work/program.stderr" "$run"
  bench_run_program "$program" "$work/game" "$work/program.stderr" JSC_logGC=1 \
    JSC_percentCPUPerMBForEdenTimer=0
  measured "Quorel, young-generation timer off" "$work/program.stderr" "$run"
  bench_run_raw world index.html "$work/raw.stderr" JSC_logGC=1
  measured "raw WebKitGTK, relayed" "$work/raw.stderr" "$run"
done

# medians <name>: the row of the medians of one program's runs.
medians() {
  local rows
  rows=$(grep -F "| $1, run " "$work/rows")
  echo "| $1 | $(cut -d'|' -f3 <<<"$rows" | median) |" \
    "$(cut -d'|' -f5 <<<"$rows" | sed 's/ ms//' | median) ms |" \
    "$(cut -d'|' -f7 <<<"$rows" | sed 's/ ms//' | median) ms |" \
    "$(cut -d'|' -f8 <<<"$rows" | sed 's/ ms//' | median) ms |"
}

{
  echo "| run | collections | of them young-generation | pauses | kinds in order (E young, F full) |" \
    "\`StorageGet\` | \`GetAchieved\` |"
  echo "|---|---|---|---|---|---|---|"
  cat "$work/rows"
  echo
  echo "| medians of $runs runs | collections | pauses | \`StorageGet\` | \`GetAchieved\` |"
  echo "|---|---|---|---|---|"
  medians "Quorel"
  medians "Quorel, young-generation timer off"
  medians "raw WebKitGTK, relayed"
} >"$out/collector.md"
cat "$out/collector.md"
