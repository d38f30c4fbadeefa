#!/usr/bin/env bash
# The windowed build started where there is no display: the engine cannot
# start, no window is ever shown, and the process says so and ends with 1
# (not 0, which a launcher would take for a player closing the game).
set -u
executable="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
# An empty runtime folder, so no Wayland socket of the session is found either.
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$work/runtime" \
  QUOREL_STEAM_DIR="$work/steam" timeout 30 "$executable" >"$work/out" 2>"$work/err")
status=$?
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
grep -qxF "runtime: the WebKitGTK engine could not start" "$work/err" ||
  fail "no line saying the engine could not start"
[ "$(grep -cxF "runtime: no game window was ever shown; the program ends with code 1" \
  "$work/err")" -eq 1 ] || fail "not exactly one line saying no window was shown"
if [ "$failures" -ne 0 ]; then
  echo "--- standard error"
  cat "$work/err"
  exit 1
fi
echo "ok: no display"
