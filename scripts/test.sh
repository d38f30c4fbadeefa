#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (unit, whole-executable and
# end-to-end in the real engine, the latter under a virtual display when there
# is no display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
preset="${QUOREL_PRESET:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"

run=()
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x800x24")
fi
"${run[@]}" ctest --preset "$preset" --output-on-failure -j "$(nproc)" "$@"
