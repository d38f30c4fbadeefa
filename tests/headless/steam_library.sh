#!/usr/bin/env bash
# The executable with a Steam client library beside it (the test's fake
# libraries): the library is chosen without QUOREL_STEAM, a library whose
# start-up fails leaves Steam unavailable with the library's reason and saves
# nothing locally, and QUOREL_STEAM still overrides the choice.
set -u
executable="$1" fake_current="$2" fake_nostart="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$executable" "$work/thornvale"
failures=0
fail() {
  echo "FAIL ($1): $2"
  failures=$((failures + 1))
}

# run NAME LIBRARY [ENV...]: runs the script in $work/script, output in $work/NAME.{out,err}
run() {
  local name="$1" library="$2"
  shift 2
  rm -rf "$work/steam" "$work/libsteam_api.so"
  [ -n "$library" ] && cp "$library" "$work/libsteam_api.so"
  (cd "$work" && env -u QUOREL_STEAM QUOREL_STEAM_DIR="$work/steam" "$@" timeout 30 \
    ./thornvale --headless-script="$work/script" >"$work/$name.out" 2>"$work/$name.err")
  echo $? >"$work/$name.rc"
}
has() { grep -qxF -- "$3" "$work/$1.$2" || fail "$1" "no line '$3' in $2"; }
lacks_dir() { [ ! -e "$work/steam/$2" ] || fail "$1" "the local backend wrote $2"; }

cat >"$work/script" <<'SCRIPT'
query StorageSet slot1 kept in the library
query StorageGet slot1
query Achieve ACH_ONE
SCRIPT

run beside "$fake_current"
has beside out "query StorageSet slot1 kept in the library: success "
has beside out "query StorageGet slot1: success kept in the library"
lacks_dir beside cloud
[ "$(cat "$work/beside.rc")" = 0 ] || fail beside "exit status $(cat "$work/beside.rc")"

run nostart "$fake_nostart"
has nostart out "query StorageSet slot1 kept in the library: failure 0 Steam not available"
has nostart out "query StorageGet slot1: failure 0 Steam not available"
has nostart out "query Achieve ACH_ONE: failure 0 Steam not available"
grep -q "^Steam: " "$work/nostart.err" || fail nostart "no diagnostic line with the library's reason"
lacks_dir nostart cloud
[ "$(cat "$work/nostart.rc")" = 0 ] || fail nostart "exit status $(cat "$work/nostart.rc")"

run local "$fake_current" QUOREL_STEAM=local
has local out "query StorageSet slot1 kept in the library: success "
[ -d "$work/steam/cloud" ] || fail local "QUOREL_STEAM=local did not use the local backend"

run off "$fake_current" QUOREL_STEAM=off
has off out "query StorageGet slot1: failure 0 Steam not available"

if [ "$failures" -ne 0 ]; then
  for f in "$work"/*.out "$work"/*.err; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "ok: Steam client library beside the executable"
