#!/usr/bin/env bash
# Two games of one build, each with its own identity: executable name, window
# title, data folder (its cloud saves and unlocks), cross-promotion and default
# achievements. Both run on the headless engine in one home folder, with no
# QUOREL_STEAM_DIR, so each finds its data folder from its identity alone.
#
#   identity.sh <game-a> <game-b>
# Each game is given as EXECUTABLE|FILE NAME|WINDOW TITLE|DATA FOLDER|PROMOTED
# ADDRESS|ITS APP ID|ONE OF ITS ACHIEVEMENTS.
set -u
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"
cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.log"
exit 0
FAKE
chmod +x "$work/bin/xdg-open"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run <label> <executable> <script lines...>
run() {
  local label=$1 exe=$2
  shift 2
  printf '%s\n' "$@" >"$work/$label.script"
  (cd "$work" && env -u QUOREL_STEAM_DIR PATH="$work/bin:$PATH" HOME="$work/home" \
    XDG_DATA_HOME="$work/data" QUOREL_STEAM_STATS_DELAY_MS=0 \
    "$exe" --headless-script="$work/$label.script" >"$work/$label.out" 2>"$work/$label.err")
  echo "$?" >"$work/$label.rc"
}

has_line() {
  grep -qxF -- "$2" "$work/$1.out" || fail "$1: no line: $2"
}

IFS='|' read -r exe_a file_a title_a folder_a promo_a appid_a ach_a <<<"$1"
IFS='|' read -r exe_b file_b title_b folder_b promo_b appid_b ach_b <<<"$2"
exe_a=$(realpath "$exe_a")
exe_b=$(realpath "$exe_b")

for game in a b; do
  declare -n exe=exe_$game file=file_$game title=title_$game folder=folder_$game
  declare -n promo=promo_$game appid=appid_$game ach=ach_$game
  other=b
  [[ $game == b ]] && other=a
  declare -n other_ach=ach_$other

  [[ "$(basename "$exe")" == "$file" ]] || fail "$game: the executable is $(basename "$exe"), not $file"
  : >"$work/opened.log"
  run "$game-first" "$exe" window "query StorageSet bestScore $folder" "navigate $promo" \
    "query Achieve $ach" "query Achieve $other_ach"
  has_line "$game-first" "window: browser 1 title=$title style=0x11CF0000 x=-2147483648 y=-2147483648 width=-2147483648 height=-2147483648 icon=16,32,48,64,256"
  has_line "$game-first" "query StorageSet bestScore $folder: success "
  has_line "$game-first" "query Achieve $ach: success "
  grep -qE "^query Achieve $other_ach: failure " "$work/$game-first.out" ||
    fail "$game: the other game's achievement $other_ach was unlocked"
  grep -qxF "steam://advertise/$appid" "$work/opened.log" ||
    fail "$game: its promoted page did not open steam://advertise/$appid"
  [[ -d "$work/data/$folder/cloud" ]] || fail "$game: no cloud folder in data/$folder"
  grep -qxF "$ach" "$work/data/$folder/achievements-unlocked.txt" 2>/dev/null ||
    fail "$game: $ach is not among the unlocks in data/$folder"
  unset -n exe file title folder promo appid ach other_ach
done

# Each game reads back its own save, never the other's, though the key is the same.
run a-again "$exe_a" "query StorageGet bestScore"
run b-again "$exe_b" "query StorageGet bestScore"
has_line a-again "query StorageGet bestScore: success $folder_a"
has_line b-again "query StorageGet bestScore: success $folder_b"
# Nothing of either game went anywhere but its own data folder.
found=$(cd "$work/data" && ls -A)
[[ "$found" == "$(printf '%s\n' "$folder_a" "$folder_b" | sort)" ]] ||
  fail "the data folder holds: $found"

if ((failures > 0)); then
  for file in "$work"/*.out "$work"/*.err; do
    echo "--- $(basename "$file") ---"
    cat "$file"
  done
  exit 1
fi
echo "both games kept to their own identity"
