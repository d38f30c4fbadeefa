#!/usr/bin/env bash
# Installs the build into a temporary depot folder and checks its contents.
set -u
build="$1"
depot="$(mktemp -d)"
trap 'rm -rf "$depot"' EXIT
# A developer's app-id file in the build folder must not travel.
echo 480 >"$build/steam_appid.txt"
cmake --install "$build" --prefix "$depot" >/dev/null 2>"$depot.err" || {
  echo "FAIL: install"; cat "$depot.err"; rm -f "$depot.err"; exit 1
}
rm -f "$build/steam_appid.txt"
status=0
# A depot made without the Steam client library says so; one with it does not.
library=$(sed -n 's/^QUOREL_STEAM_LIBRARY:FILEPATH=//p' "$build/CMakeCache.txt")
warned=0
grep -q 'QUOREL_STEAM_LIBRARY is empty' "$depot.err" && warned=1
rm -f "$depot.err"
if [ -z "$library" ] && [ "$warned" -eq 0 ]; then
  echo "FAIL: no warning that the depot has no Steam client library"; status=1
elif [ -n "$library" ] && [ "$warned" -eq 1 ]; then
  echo "FAIL: a warning of no Steam client library, though $library is shipped"; status=1
fi
for wanted in thornvale thornvale.desktop icons/thornvale.ico \
  icons/hicolor/16x16/apps/thornvale.png icons/hicolor/256x256/apps/thornvale.png; do
  [ -e "$depot/$wanted" ] || { echo "FAIL: missing $wanted"; status=1; }
done
[ -x "$depot/thornvale" ] || { echo "FAIL: thornvale is not executable"; status=1; }
if find "$depot" -name 'steam_appid.txt' -o -name 'cloud' -o -name 'dumps' | grep -q .; then
  echo "FAIL: private files in the depot"; status=1
fi
[ "$status" -eq 0 ] && echo "ok: depot at install time holds $(find "$depot" -type f | wc -l) files"
exit $status
