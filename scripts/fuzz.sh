#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build/fuzz and runs each for a bounded time, starting from its committed seed corpus
# (tests/fuzz/corpus/<target>/). Prints the runs of each target; fails on any finding
# (a trap, a sanitizer report, a leak, an input that hangs or runs out of memory), after
# running the finding once more with the target's own output shown.
#
#   scripts/fuzz.sh [TARGET...]     default: every target
#   QUOREL_FUZZ_SECONDS=N           seconds per target (default 30)
#   QUOREL_FUZZ_BUILD=DIR           build folder (default build/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${QUOREL_FUZZ_SECONDS:-30}"
build="${QUOREL_FUZZ_BUILD:-build/fuzz}"
all_targets=(zip url utf dispatcher script)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=("${all_targets[@]}"); fi

cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -DQUOREL_ENGINE_WEBKITGTK=OFF \
  -DCMAKE_BUILD_TYPE=Debug -DQUOREL_BUILD_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]/%/_fuzz}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The system-level targets write the local Steam backend's files; memory is faster than disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

failed=()
for target in "${targets[@]}"; do
  binary="$build/tests/${target}_fuzz"
  seeds="tests/fuzz/corpus/$target"
  corpus="$work/$target-corpus"
  findings="$work/$target-findings/"
  mkdir -p "$corpus" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$findings")
  case "$target" in
    # The whole program writes a line for every query and action; the feature-frequency
    # bookkeeping of the entropic schedule costs more than these runs themselves.
    dispatcher | script) options+=(-close_fd_mask=3 -entropic=0) ;;
  esac
  log="$work/$target.log"
  status=0
  # New inputs go to the scratch corpus, so the committed seeds stay as they are.
  "$binary" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  finding=$(find "$findings" -type f | head -n 1)
  if [ "$status" -ne 0 ] || [ -n "$finding" ]; then
    echo "fuzz $target: FINDING after ${runs:-?} runs (exit $status)"
    grep -E "ERROR|SUMMARY|fuzz check|written|deadly|Test unit written" "$log" | head -n 20 || true
    if [ -n "$finding" ]; then
      echo "fuzz $target: the input, run again:"
      "$binary" "$finding" 2>&1 | grep -vE "^(OnQuery|INFO:)" | tail -n 40 || true
      mkdir -p "$build/findings"
      cp "$finding" "$build/findings/"
      echo "fuzz $target: kept as $build/findings/$(basename "$finding")"
    fi
    failed+=("$target")
  else
    echo "fuzz $target: ${runs:-0} runs in ${seconds} s, no finding"
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
