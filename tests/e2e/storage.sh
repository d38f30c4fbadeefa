#!/usr/bin/env bash
# End-to-end driver for the page's own storage (localStorage) on the real engine:
# kept across restarts, kept apart between two games on the same origin, and
# whole after the program or its web process is killed in the middle of writes.
# No QUOREL_STEAM_DIR: each game finds its data folder from its identity.
#
#   storage.sh run <game-a> <game-b> <work-dir> <run>
#     Records one run (below) in a fresh <work-dir>; both games share one home.
#   storage.sh check <work-dir> <case>
#     Checks the recorded runs for one behaviour (see the cases below).
#
# Runs:
#   apart         A stores a value, B looks for it and stores its own, each is
#                 started again and reads back.
#   kill-program  A stores a value and closes; started again it overwrites it
#                 over and over until the program is killed (SIGKILL); a third
#                 start reads what is there and writes again.
#   hang-up       The same, ended by SIGHUP (its terminal gone), which the
#                 program takes as an orderly end.
#   kill-web      In one start A stores a value, overwrites it over and over and
#                 its web process is killed under the writes; the page that
#                 replaces it reads what is there and writes again; a second
#                 start reads it once more.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"

# The value a writer leaves: its tag, then the tag again and again up to 256 KiB, so a
# value cut or mixed anywhere is told from a whole one.
whole='const whole = (tag) => (tag + ";").repeat(Math.ceil(262144 / (tag.length + 1)));'
# What is stored under "save": "whole TAG" (a digit run in TAG shown as n), or "broken ..."
read_save="$whole"' const v = localStorage.getItem("save"); const tag = v === null ? "" : v.split(";")[0]; return /^(old|new-[0-9]+)$/.test(tag) && v === whole(tag) ? "save whole " + tag.replace(/[0-9]+$/, "n") : "save broken " + (v === null ? "missing" : v.length + " chars");'
# Overwrites "save" with new values, one a turn, until the page or the process ends.
write_loop="$whole"' window.writes = 0; (async () => { for (let n = 1; n < 100000; ++n) { localStorage.setItem("save", whole("new-" + n)); window.writes = n; await new Promise((r) => setTimeout(r, 0)); } })(); await new Promise((r) => { const wait = () => (window.writes >= 5 ? r() : setTimeout(wait, 5)); wait(); }); return "writing";'
store_old="$whole"' localStorage.setItem("save", whole("old")); return "stored old";'
write_after='localStorage.setItem("after", "written after"); return "after " + localStorage.getItem("after");'

probe() {
  local file=$1
  shift
  printf '%s\n' "$@" >"$file"
}

# start <label> <executable> <probe lines...>: one start of a game, to its end.
start() {
  local label=$1 exe=$2
  shift 2
  probe "$dir/$label.probe" "$@"
  launch "$dir" "$label" "$exe" --e2e-probe "--e2e-probe-script=$dir/$label.probe"
}

# signal_under_writes <label> <executable> <signal>: a start that overwrites "save" over
# and over until the game gets the signal.
signal_under_writes() {
  local label=$1 exe=$2 signal=$3
  # The second line never ends: the signal ends the program.
  probe "$dir/$label.probe" "$write_loop" 'await new Promise(() => {});'
  launch "$dir" "$label" "$exe" --e2e-probe "--e2e-probe-script=$dir/$label.probe" &
  local launcher=$! pid="" waited
  for ((waited = 0; waited < 600; ++waited)); do
    cat "$dir/$label.stdout" "$dir/$label.stderr" 2>/dev/null |
      grep -qE '^e2e-probe: script 1 done writing$' && break
    sleep 0.1
  done
  # The game itself, not the virtual display's wrapper that shares its arguments.
  pid=$(pgrep -o -f -- "^$exe --e2e-probe --e2e-probe-script=$dir/$label.probe\$" || true)
  if [[ -n "$pid" ]]; then
    kill "-$signal" "$pid"
    echo "$signal $pid" >"$dir/$label.signal"
  fi
  wait "$launcher"
}

run() {
  local exe_a exe_b
  exe_a=$(realpath "$1")
  exe_b=$(realpath "$2")
  dir=$3
  rm -rf "$dir" && mkdir -p "$dir"
  # The games' data folders come from their identities, under XDG_DATA_HOME.
  launch_env=(QUOREL_STEAM_DIR=)
  case "$4" in
    apart)
      start a-first "$exe_a" \
        'localStorage.setItem("bestScore", "thornvale-41"); return "stored " + localStorage.getItem("bestScore");' \
        'window.close();'
      start b-first "$exe_b" \
        'return "sees " + localStorage.getItem("bestScore");' \
        'localStorage.setItem("bestScore", "briarwick-7"); return "stored " + localStorage.getItem("bestScore");' \
        'window.close();'
      start a-again "$exe_a" 'return "sees " + localStorage.getItem("bestScore");' 'window.close();'
      start b-again "$exe_b" 'return "sees " + localStorage.getItem("bestScore");' 'window.close();' ;;
    kill-program)
      start first "$exe_a" "$store_old" 'window.close();'
      signal_under_writes killed "$exe_a" KILL
      start third "$exe_a" "$read_save" "$write_after" 'window.close();' ;;
    hang-up)
      start first "$exe_a" "$store_old" 'window.close();'
      signal_under_writes hung-up "$exe_a" HUP
      start third "$exe_a" "$read_save" "$write_after" 'window.close();' ;;
    kill-web)
      start first "$exe_a" "$store_old" "$write_loop" @kill-web-process "$read_save" \
        "$write_after" 'window.close();'
      start second "$exe_a" "$read_save" 'return "after " + localStorage.getItem("after");' \
        'window.close();' ;;
    *)
      echo "unknown run $4" >&2
      exit 2 ;;
  esac
}

check() {
  dir=$1
  case "$2" in
    apart-survives-restart)
      out="$dir/a-again.out"
      recorded "$out"
      has '^e2e-probe: script 1 done sees thornvale-41$' ;;
    apart-not-seen-by-other-game)
      out="$dir/b-first.out"
      recorded "$out" "$dir/b-again.out"
      has '^e2e-probe: script 1 done sees null$'
      has '^e2e-probe: script 1 done sees briarwick-7$' "$dir/b-again.out" ;;
    apart-own-identity)
      recorded "$dir/a-first.out" "$dir/b-first.out"
      has '^e2e-probe: window-title Thornvale$' "$dir/a-first.out"
      has '^e2e-probe: window-title Briarwick Hollow$' "$dir/b-first.out"
      # The second game's icon is its own: a teal disc.
      has '^e2e-probe: window-icon-centre 256 #1f8a70$' "$dir/b-first.out"
      lacks '^e2e-probe: window-icon-centre 256 #1f8a70$' "$dir/a-first.out"
      has '^e2e-probe: window-icon-centre 256 #' "$dir/a-first.out"
      out="$dir/a-first.out" ;;
    apart-data-folders)
      # Everything each game wrote is in its own data folder: the page's storage and the
      # engine's caches, nothing in the user's cache folder.
      local data="$dir/home/data" found
      found=$(cd "$data" 2>/dev/null && ls -A | tr '\n' ' ')
      [[ "$found" == "briarwick thornvale " ]] || fail "the data folder holds: ${found:-nothing}"
      for game in thornvale briarwick; do
        [[ -d "$data/$game/storage" ]] || fail "no page storage in data/$game"
        [[ -d "$data/$game/cache" ]] || fail "no engine cache in data/$game"
        [[ ! -e "$dir/home/.cache/$game" ]] || fail "$game wrote to the user's cache folder"
      done
      out="$dir/a-first.out" ;;
    hang-up-ends-in-order)
      out="$dir/hung-up.out"
      recorded "$out" "$dir/third.out"
      [[ -f "$dir/hung-up.signal" ]] || fail "the writing program never got SIGHUP"
      has '^e2e-probe: script 1 done writing$'
      exit_code_is "$dir/hung-up.rc" 0
      has '^e2e-probe: script 1 done save whole new-n$' "$dir/third.out"
      has '^e2e-probe: script 2 done after written after$' "$dir/third.out" ;;
    kill-program-store-whole)
      out="$dir/third.out"
      recorded "$out" "$dir/killed.out"
      [[ -f "$dir/killed.signal" ]] || fail "the writing program was never killed"
      has '^e2e-probe: script 1 done writing$' "$dir/killed.out"
      lacks '^e2e-probe: script 2 ' "$dir/killed.out"
      has '^e2e-probe: script 1 done save whole (old|new-n)$'
      has '^e2e-probe: script 2 done after written after$'
      exit_code_is "$dir/third.rc" 0 ;;
    kill-web-store-whole)
      out="$dir/first.out"
      recorded "$out" "$dir/second.out"
      has '^e2e-probe: script 2 done writing$'
      has '^e2e-probe: script 3 done killed [1-9][0-9]* web processes$'
      has '^e2e-probe: script 4 done save whole (old|new-n)$'
      has '^e2e-probe: script 5 done after written after$'
      has '^e2e-probe: script 1 done save whole (old|new-n)$' "$dir/second.out"
      has '^e2e-probe: script 2 done after written after$' "$dir/second.out"
      exit_code_is "$dir/second.rc" 0 ;;
    *)
      echo "unknown case $2"
      exit 2 ;;
  esac
  finish "$out"
}

case "${1:-}" in
  run) shift && run "$@" ;;
  check) shift && check "$@" ;;
  *) echo "usage: storage.sh run <game-a> <game-b> <work-dir> <run> | check <work-dir> <case>" >&2
     exit 2 ;;
esac
