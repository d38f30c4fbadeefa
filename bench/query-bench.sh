#!/usr/bin/env bash
# Query round trips of the windowed engine, measured in the page, against the raw WebKitGTK program
# (bench/raw/RawWebKit.c, built here) making the same round trips as script messages. Builds the
# profile preset, then RUNS times (default 5) each program in turn, the order turned by one each run:
#   sequences: bench/queries/raw/index.html (5,000 sequential StorageGet of a 64 B value, then
#     5,000 GetAchieved); the raw program answers its StorageGet with the command's least work
#     (stat, open, read, close of the value's file and the message's line on standard error) and
#     GetAchieved with a fixed reply;
#   values: bench/queries/raw/sizes.html (StorageSet, then StorageGet, of values of 64 B to
#     10 MiB); the raw program makes the same round trips with the least work and an echo of each
#     value (the value there and back, no file).
# The program runs the same two pages, each the start page of a game folder (--game-folder) with
# bench/queries/program/post.js, which makes each round trip a query: the same script in the
# page's own world makes the round trips in both programs.
# The raw program runs twice each time: as it is, its page posting from the page's own script world,
# and relayed (RawWebKit --world, the pages as index.html?relay and sizes.html?relay), its handler in
# an isolated world that a script there relays each message to and the reply from, as the program's
# page bridge does: the engine's cost of that relay and nothing of the program's, so the gap to the
# raw program splits into the isolated world's cost and the program's own.
# Prints each run's means, their medians and ratios; writes the tables as Markdown to
# $OUT/queries.md and $OUT/values.md ($OUT: default BUILD-DIR/bench-results) and the ratios per
# value size to $OUT/values.dat.
#
#   bench/query-bench.sh [BUILD-DIR]      (default build/profile)
#
# With BASELINE=<another build of tests/e2e/thornvale_e2e> (an older commit's, say) its runs are
# interleaved too and compared the same way ($OUT/values-baseline.md).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="$(realpath -m "${1:-$root/build/profile}")"
runs="${RUNS:-5}"
baseline="${BASELINE:-}"
out="${OUT:-$build/bench-results}"
bench_prepare_e2e "$root" "$build"
mkdir -p "$out"
labels=(StorageGet GetAchieved)
sizes=(64 1024 65536 1048576 10485760)

# order <run>: the programs of that run, one a line, turned by one place each run, so that none
# always runs first or after the same other one (in pairs of runs of one build here, which of
# the two ran first moved their ratio by a few per cent).
order() {
  local programs=(this raw world) i
  if [[ -n "$baseline" ]]; then programs+=(baseline); fi
  for ((i = 0; i < ${#programs[@]}; i++)); do
    echo "${programs[$(((i + $1 - 1) % ${#programs[@]}))]}"
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# The program's game folders: each raw page as the start page, with the program's post.js.
for page in index sizes; do
  bench_game_folder "$work/game-$page" "$root/bench/queries/raw/$page.html"
done

said() {
  grep -vE '^(OnQuery (Storage|GetAchieved)|RawWebKit message [SGE])' "$1" | cut -c1-300 |
    tail -20 >&2
}

# measure <name> <executable> <run>: one sequence run; appends each mean to $work/<name>.<label>.
measure() {
  local name=$1 exe=$2 run=$3 label ms
  bench_run_program "$exe" "$work/game-index" "$work/run.stderr"
  for label in "${labels[@]}"; do
    ms=$(sed -n "s/^OnQuery bench $label [0-9]* mean-ms \([0-9.]*\)$/\1/p" "$work/run.stderr")
    if [[ -z "$ms" ]]; then
      echo "$name run $run: no $label figure; the run said:" >&2
      said "$work/run.stderr"
      exit 1
    fi
    echo "$ms" >>"$work/$name.$label"
    echo "$name run $run: $label mean round trip $ms ms"
  done
}

# measure_raw <variant> <run>: one sequence run of the raw program (bench_run_raw's variant); appends to
# $work/<variant>.<label>.
measure_raw() {
  local variant=$1 run=$2 label ms
  bench_run_raw "$variant" index.html "$work/$variant.stderr"
  for label in "${labels[@]}"; do
    ms=$(sed -n "s/^RawWebKit message bench $label [0-9]* mean-ms \([0-9.]*\)$/\1/p" \
      "$work/$variant.stderr")
    if [[ -z "$ms" ]]; then
      echo "$variant run $run: no $label figure; the run said:" >&2
      said "$work/$variant.stderr"
      exit 1
    fi
    echo "$ms" >>"$work/$variant.$label"
    echo "$variant run $run: $label mean round trip $ms ms"
  done
}

# raw_sizes <variant> <run> <size>: the raw program's (bench_run_raw's variant) figures of one value size
# from its value run; appends each mean to $work/<variant>.<command>.<size> and sets $line.
raw_sizes() {
  local variant=$1 run=$2 size=$3 field
  line=$(grep -m1 "^RawWebKit message bench size $size " "$work/$variant.stderr" || true)
  if [[ -z "$line" ]]; then
    echo "values run $run: no $size B figure from the $variant program; it said:" >&2
    said "$work/$variant.stderr"
    exit 1
  fi
  for field in set get echo; do
    sed "s/.* $field-ms \([0-9.]*\).*/\1/" <<<"$line" >>"$work/$variant.$field.$size"
  done
}

# measure_sizes <run>: one value run of each program; appends each mean to
# $work/<program>.<command>.<size>.
measure_sizes() {
  local run=$1 size line field relayed step
  for step in $(order "$run"); do
    case $step in
      this) bench_run_program "$build/tests/e2e/thornvale_e2e" "$work/game-sizes" \
        "$work/this-sizes.stderr" ;;
      baseline) bench_run_program "$baseline" "$work/game-sizes" "$work/baseline-sizes.stderr" ;;
      *) bench_run_raw "$step" sizes.html "$work/$step.stderr" ;;
    esac
  done
  if [[ -n "$baseline" ]]; then
    for size in "${sizes[@]}"; do
      line=$(grep -m1 "^OnQuery bench size $size " "$work/baseline-sizes.stderr" || true)
      [[ -n "$line" ]] || { echo "values run $run: no $size B figure from the baseline" >&2; exit 1; }
      for field in set get; do
        sed "s/.* $field-ms \([0-9.]*\).*/\1/" <<<"$line" >>"$work/baseline.$field.$size"
      done
    done
  fi
  for size in "${sizes[@]}"; do
    line=$(grep -m1 "^OnQuery bench size $size " "$work/this-sizes.stderr" || true)
    if [[ -z "$line" ]]; then
      echo "values run $run: no $size B figure from the program; the run said:" >&2
      said "$work/this-sizes.stderr"
      exit 1
    fi
    for field in set get; do
      sed "s/.* $field-ms \([0-9.]*\).*/\1/" <<<"$line" >>"$work/this.$field.$size"
    done
    raw_sizes world "$run" "$size"
    relayed=${line#*"bench size $size "}
    raw_sizes raw "$run" "$size"
    echo "values run $run: $size B: $(sed 's/.*bench size [0-9]* //; s/ echo-ms NaN//' \
      <<<"$(grep -m1 "^OnQuery bench size $size " "$work/this-sizes.stderr")");" \
      "raw $(sed 's/.*bench size [0-9]* //' <<<"$line"); relayed $relayed"
  done
}

for run in $(seq "$runs"); do
  for step in $(order "$run"); do
    case $step in
      this) measure this "$build/tests/e2e/thornvale_e2e" "$run" ;;
      baseline) measure baseline "$baseline" "$run" ;;
      *) measure_raw "$step" "$run" ;;
    esac
  done
  measure_sizes "$run"
done

med() { median <"$work/$1"; }
# paired FIRST SECOND: the median of the runs' own ratios. Line N of each file is run N, and the
# programs' runs alternate, so each ratio is of two runs made one after the other: a drift of the
# machine's speed between runs moves these less than the ratio of the two medians.
paired() { paste -d' ' "$work/$1" "$work/$2" | awk '{print $1 / $2}' | median | xargs printf '%.2f'; }
{
  echo "| figure | Quorel | raw WebKitGTK | raw WebKitGTK, relayed through an isolated world |" \
    "ratio to raw (Quorel / raw) | ratio to relayed raw (Quorel / relayed raw) |" \
    "median of the runs' ratios to raw | median of the runs' ratios to relayed raw |"
  echo "|---|---|---|---|---|---|---|---|"
  for label in "${labels[@]}"; do
    m=$(med "this.$label") r=$(med "raw.$label") w=$(med "world.$label")
    echo "| query round trip, 5,000 sequential \`$label\` | $m ms | $r ms | $w ms |" \
      "$(ratio "$m" "$r")× | $(ratio "$m" "$w")× |" \
      "$(paired "this.$label" "raw.$label")× | $(paired "this.$label" "world.$label")× |"
  done
} >"$out/queries.md"
if [[ -n "$baseline" ]]; then
  for label in "${labels[@]}"; do
    echo "queries: $label: median $(med "this.$label") ms against the baseline build's" \
      "$(med "baseline.$label") ms (ratio $(ratio "$(med "this.$label")" "$(med "baseline.$label")"))"
  done
fi
human() { awk -v s="$1" 'BEGIN { if (s >= 1048576) printf "%g MiB", s / 1048576;
  else if (s >= 1024) printf "%g KiB", s / 1024; else printf "%d B", s }'; }
{
  echo "| value | StorageGet | raw least work | raw echo | ratio to work | ratio to echo |" \
    "relayed raw least work | ratio to relayed work |" \
    "StorageSet | raw least work | raw echo | ratio to work | ratio to echo |" \
    "relayed raw least work | ratio to relayed work |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  for size in "${sizes[@]}"; do
    g=$(med "this.get.$size") rg=$(med "raw.get.$size") e=$(med "raw.echo.$size")
    wg=$(med "world.get.$size")
    s=$(med "this.set.$size") rs=$(med "raw.set.$size") ws=$(med "world.set.$size")
    echo "| $(human "$size") | $g ms | $rg ms | $e ms | $(ratio "$g" "$rg")× | $(ratio "$g" "$e")× |" \
      "$wg ms | $(ratio "$g" "$wg")× |" \
      "$s ms | $rs ms | $e ms | $(ratio "$s" "$rs")× | $(ratio "$s" "$e")× |" \
      "$ws ms | $(ratio "$s" "$ws")× |"
  done
} >"$out/values.md"
{
  echo "# bytes get/work get/echo set/work set/echo get/relayed-work set/relayed-work"
  for size in "${sizes[@]}"; do
    g=$(med "this.get.$size") s=$(med "this.set.$size") e=$(med "raw.echo.$size")
    echo "$size $(ratio "$g" "$(med "raw.get.$size")") $(ratio "$g" "$e")" \
      "$(ratio "$s" "$(med "raw.set.$size")") $(ratio "$s" "$e")" \
      "$(ratio "$g" "$(med "world.get.$size")") $(ratio "$s" "$(med "world.set.$size")")"
  done
} >"$out/values.dat"
if [[ -n "$baseline" ]]; then
  {
    echo "| value | StorageGet | baseline build | ratio | StorageSet | baseline build | ratio |"
    echo "|---|---|---|---|---|---|---|"
    for size in "${sizes[@]}"; do
      g=$(med "this.get.$size") bg=$(med "baseline.get.$size")
      s=$(med "this.set.$size") bs=$(med "baseline.set.$size")
      echo "| $(human "$size") | $g ms | $bg ms | $(ratio "$g" "$bg")× | $s ms | $bs ms |" \
        "$(ratio "$s" "$bs")× |"
    done
  } >"$out/values-baseline.md"
  echo "values against the baseline build:"
  cat "$out/values-baseline.md"
fi
echo "query round trips, medians of $runs runs:"
cat "$out/queries.md"
echo
echo "values, mean round trip per query, medians of $runs runs:"
cat "$out/values.md"
