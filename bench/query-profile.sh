#!/usr/bin/env bash
# Where a query's processor time goes, in every process and thread of the program, of the raw
# WebKitGTK program (bench/raw/RawWebKit.c) and of the raw program relayed through an isolated
# world (RawWebKit --world, its pages opened with "?relay", as the page bridge is reached): perf
# samples the processor clock of the cores this script may run on (all threads, kernel included)
# while each program makes FEW and then MANY sequential StorageGet (a 64 B value) and GetAchieved
# round trips; the difference of the two runs' samples over the difference of their query counts
# is a query's time, start and close taken out. RUNS times (default 3) each program in turn. The
# samples are grouped by process (the UI process, the web process, the network process, the X
# server), thread (a process's main thread or the thread's name) and library (the program's own
# code, the raw program's, as "program"). So the program's difference to the relayed raw program
# is the system's work, and the relayed raw program's to the raw one the engine's cost of the
# isolated world. Builds the profile preset and installs Debian's linux-perf when perf is missing
# (it needs root, or perf_event_paranoid at -1). Prints a table per query and writes them as
# Markdown to $OUT/profile.md ($OUT: default BUILD-DIR/bench-results). Run it pinned to a few
# cores (taskset -c 8-11 ...): every core it may run on is sampled.
#
#   bench/query-profile.sh [BUILD-DIR]     (default build/profile; FEW=10000, MANY=30000, RUNS=3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/profile}")"
few="${FEW:-10000}"
many="${MANY:-30000}"
runs="${RUNS:-3}"
out="${OUT:-$build/bench-results}"
# The sampling period, in nanoseconds of processor clock: 50 µs.
period=50000
if ! command -v perf >/dev/null; then
  echo "bench: installing Debian's linux-perf package" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq linux-perf >&2
fi
cores=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
bench_prepare_e2e "$root" "$build"
mkdir -p "$out"
labels=(StorageGet GetAchieved)
requests=("StorageGet bench-key" "GetAchieved ")

# sample <kind> <label> <count>: one run under perf (kind: program, world or raw); appends its
# samples, grouped, to $work/<kind>.<label>.<count> as lines
# "COUNT<TAB>process<TAB>thread<TAB>library".
sample() {
  local kind=$1 label=$2 count=$3
  bench_wrap=(perf record -q -e cpu-clock -c "$period" -C "$cores" -a -o "$work/perf.data" --)
  if [[ $kind == program ]]; then
    bench_run_program "$build/tests/e2e/thornvale_e2e" "$work/game-$label.$count" "$work/one.stderr"
  else
    bench_run_raw "$kind" "$work/pages/$label.$count.html" "$work/one.stderr"
  fi
  bench_wrap=()
  if [[ ! -s "$work/perf.data" ]]; then
    echo "$kind $label $count: no samples; it said:" >&2
    grep -av '^OnQuery\|^RawWebKit message [SG]' "$work/one.stderr" | tail -5 >&2
    exit 1
  fi
  # perf script's lines: COMM PID/TID ADDRESS (LIBRARY). A process is named by its main
  # thread (pid = tid), known once that thread has been sampled, so the lines are read twice.
  perf script -i "$work/perf.data" -F comm,pid,tid,ip,dso 2>/dev/null >"$work/samples"
  awk -v main_program="$(basename "$build/tests/e2e/thornvale_e2e")" -v raw="$(basename "$raw")" '
    function role(name) { return (name == main_program || name == raw) ? "UI" : name }
    {
      for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\/[0-9]+$/) break
      if (i > NF) next
      comm = $1; for (j = 2; j < i; j++) comm = comm " " $j
      split($i, id, "/")
      library = $NF; gsub(/^\(|\)$/, "", library); sub(/.*\//, "", library)
      if (library == main_program || library == raw) library = "program"
      if (library ~ /^perf-[0-9]+\.map$/) library = "JIT code"
    }
    NR == FNR { if (id[1] == id[2]) process[id[1]] = comm; next }
    {
      name = id[1] == 0 ? "idle" : (id[1] in process ? role(process[id[1]]) : "?")
      thread = id[1] == id[2] ? "main" : comm
      count[name "\t" thread "\t" library]++
    }
    END { for (key in count) print count[key] "\t" key }
  ' "$work/samples" "$work/samples" >>"$work/$kind.$label.$count"
  rm -f "$work/perf.data" "$work/samples"
}

# per_query <kind> <label>: "µs<TAB>process<TAB>thread<TAB>library" per query, over all runs.
per_query() {
  local kind=$1 label=$2
  awk -v period="$period" -v n="$((many - few))" -v runs="$runs" -F'\t' '
    FNR == 1 { sign = FILENAME ~ /\.'"$many"'$/ ? 1 : -1 }
    { total[$2 "\t" $3 "\t" $4] += sign * $1 }
    END { for (key in total) printf "%.2f\t%s\n", total[key] * period / 1000 / n / runs, key }
  ' "$work/$kind.$label.$many" "$work/$kind.$label.$few"
}

for label_index in "${!labels[@]}"; do
  for count in "$few" "$many"; do
    bench_round_trip_pages "${labels[$label_index]}" "${requests[$label_index]}" "$count" 1000
  done
done
for run in $(seq "$runs"); do
  for label in "${labels[@]}"; do
    for kind in program world raw; do
      for count in "$many" "$few"; do
        sample "$kind" "$label" "$count"
      done
      echo "profile run $run: $kind $label sampled"
    done
  done
done

# The tables: per query, each group's time in the three programs and the differences: the sums of
# each process and thread of the programs (and of the X server) whose time is 0.3 µs or more, and
# their libraries whose time differs by 0.5 µs or more from one program to the next.
for label in "${labels[@]}"; do
  for kind in program world raw; do per_query "$kind" "$label" >"$work/$label.$kind"; done
done
for label in "${labels[@]}"; do
  echo "\`$label\`, processor time per query:"
  echo
  echo "| process | thread | library | Quorel | relayed raw | raw |" \
    "Quorel − relayed raw | relayed raw − raw |"
  echo "|---|---|---|---|---|---|---|---|"
  awk -F'\t' '
    function abs(x) { return x < 0 ? -x : x }
    { key = $2 "\t" $3 "\t" $4; thread = $2 "\t" $3 "\t(all)"; process = $2 "\t(all)\t(all)"
      kind = FILENAME; sub(/.*\./, "", kind)
      value[key, kind] += $1; value[thread, kind] += $1; value[process, kind] += $1
      keys[key]; keys[thread]; keys[process] }
    END {
      for (key in keys) {
        a = value[key, "program"]; b = value[key, "world"]; c = value[key, "raw"]
        split(key, part, "\t")
        if (part[1] !~ /^(UI|WebKitWebProces|WebKitNetworkPr|Xvfb)$/) continue
        if (a < 0.3 && b < 0.3 && c < 0.3) continue
        if (part[3] != "(all)" && abs(a - b) < 0.5 && abs(b - c) < 0.5) continue
        printf "%s\t| %s | %s | %s | %.1f µs | %.1f µs | %.1f µs | %+.1f µs | %+.1f µs |\n",
          key, part[1], part[2], part[3], a, b, c, a - b, b - c
      }
    }' "$work/$label.program" "$work/$label.world" "$work/$label.raw" |
    LC_ALL=C sort -t$'\t' -k1,1 -k2,2 -k3,3 | cut -f4-
  echo
done | tee "$out/profile.md"
