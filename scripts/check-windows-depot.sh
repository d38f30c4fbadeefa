#!/usr/bin/env bash
# Checks that the Windows depot's Thornvale.exe has no test hooks: run under Wine
# (the Windows test build's prefix, build/windows/wine-run), it refuses each of
# their switches and script actions with one line and goes on.
#
#   scripts/check-windows-depot.sh build/windows-depot/Thornvale.exe
set -euo pipefail
cd "$(dirname "$0")/.."
exe=${1:?the Thornvale.exe of the depot}
launcher=$PWD/build/windows/wine-run
[[ -x "$launcher" ]] || {
  echo "check-windows-depot: $launcher is missing (scripts/build-windows.sh makes it)" >&2
  exit 1
}
run=()
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x800x24")
fi
QUOREL_CASE_LAUNCHER="$launcher" "${run[@]}" bash tests/headless/run_case.sh "$exe" \
  tests/headless/without-hooks/refused.case
