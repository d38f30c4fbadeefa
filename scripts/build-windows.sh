#!/usr/bin/env bash
# Builds Thornvale.exe for 64-bit Windows (build/windows/Thornvale.exe) and runs its tests
# under Wine, on a virtual display when there is none. Installs the packages it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset windows
cmake --build --preset windows
# The tests run side by side on every core (or CTEST_PARALLEL_LEVEL of them).
jobs=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if [ -z "${DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x800x24" ctest --preset windows -j "$jobs"
else
  ctest --preset windows -j "$jobs"
fi
echo "built: build/windows/Thornvale.exe"
if [ -z "$(sed -n 's/^QUOREL_STEAM_LIBRARY:FILEPATH=//p' build/windows/CMakeCache.txt)" ]; then
  echo "warning: its depot (cmake --install build/windows --prefix DEPOT) gets no steam_api64.dll" \
    "(QUOREL_STEAM_LIBRARY is empty): the game will run the local Steam emulation, not Steam" >&2
fi
