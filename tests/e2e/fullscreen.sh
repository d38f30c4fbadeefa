#!/usr/bin/env bash
# End-to-end driver for fullscreen and the developer's reload key: the real
# executable under a virtual X server with a window manager (openbox), keys
# pressed with xdotool, the window's state read back from the window
# manager's _NET_WM_STATE property with xprop.
#
#   fullscreen.sh run <executable> <work-dir> <run>
#     One run (keys, start, reload-on, reload-off) in a fresh <work-dir>;
#     each step's state goes to <work-dir>/steps.log as "<step>: <state>".
#   fullscreen.sh check <work-dir> <case>
#     Checks the recorded run for one behaviour.
#
# Without a window manager GTK's fullscreen request of a mapped window is a
# message nobody answers: the window's GdkWindow state never says fullscreen.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"

# Inside the virtual display: the window manager, the program, the steps.
session() {
  local dir=$1 name=$2 exe=$3
  shift 3
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  local wm=$!
  local i
  for ((i = 0; i < 100; i++)); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  "$exe" "$@" >"$dir/run.stdout" 2>"$dir/run.stderr" &
  local program=$!
  # The program's own line says when its page is up; a sanitizer build on a
  # loaded machine can take far longer than usual to get there, so the wait
  # lasts while the program runs (up to two minutes) before the window is
  # looked for.
  for ((i = 0; i < 1200; i++)); do
    (($(console_count "e2e: fullscreen page loaded") >= 1)) && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Thornvale$' | head -n1)
  if [[ -z "$window" ]]; then
    echo "no window" >>"$dir/steps.log"
  else
    steps_$name "$dir"
    # The window manager's close button (Alt+F4 in openbox) ends the program.
    xdotool windowactivate --sync "$window" key alt+F4 >/dev/null 2>&1
  fi
  for ((i = 0; i < 100; i++)); do
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  kill "$program" 2>/dev/null && echo "program killed" >>"$dir/steps.log"
  wait "$program"
  echo "exit code $?" >>"$dir/steps.log"
  kill "$wm"
}

# fullscreen, maximized or normal, as the window manager keeps it.
state() {
  local atoms
  atoms=$(xprop -id "$window" _NET_WM_STATE 2>/dev/null)
  if [[ "$atoms" == *_NET_WM_STATE_FULLSCREEN* ]]; then
    echo fullscreen
  elif [[ "$atoms" == *_NET_WM_STATE_MAXIMIZED_VERT* && "$atoms" == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]; then
    echo maximized
  else
    echo normal
  fi
}

# How many console lines of the page say TEXT (a plain text) in the run so far.
console_count() {
  cat "$dir/run.stdout" "$dir/run.stderr" 2>/dev/null | grep -cE "^console: $1( \\(|\$)"
}

# Waits (up to 10 s) until the page said TEXT COUNT times.
wait_for_line() {
  local i
  for ((i = 0; i < 100; i++)); do
    (($(console_count "$1") >= $2)) && return 0
    sleep 0.1
  done
  return 1
}

# step <label> <keys> <state awaited>: presses the keys (if any) in the focused
# window, waits (up to 5 s) for the state and records the state it came to.
step() {
  local label=$1 keys=$2 awaited=$3 i
  if [[ -n "$keys" ]]; then
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    xdotool key --clearmodifiers "$keys"
  fi
  for ((i = 0; i < 50; i++)); do
    [[ "$(state)" == "$awaited" ]] && break
    sleep 0.1
  done
  echo "$label: $(state)" >>"$dir/steps.log"
}

steps_keys() {
  echo "start: $(state)" >>"$dir/steps.log"
  step F11 F11 fullscreen
  step "F11 again" F11 maximized
  step Alt+Enter alt+Return fullscreen
  step "Alt+Enter again" alt+Return maximized
  # Chords that are not the program's: the window stays as it is.
  step Ctrl+F11 ctrl+F11 fullscreen
  step Shift+Enter shift+Return fullscreen
  step "page requestFullscreen" f fullscreen
  wait_for_line "e2e: fullscreenchange in" 1
  step "page exitFullscreen" x maximized
  wait_for_line "e2e: fullscreenchange out" 1
  step "page requestFullscreen again" f fullscreen
  wait_for_line "e2e: fullscreenchange in" 2
  step Escape Escape maximized
  wait_for_line "e2e: fullscreenchange out" 2
  # The page's fullscreen inside the program's: leaving the page's keeps the
  # program's.
  step "F11 before the page" F11 fullscreen
  step "page requestFullscreen inside" f fullscreen
  wait_for_line "e2e: fullscreenchange in" 3
  xdotool windowactivate --sync "$window" key x >/dev/null 2>&1
  wait_for_line "e2e: fullscreenchange out" 3
  # No key: the time a window going back to its frame would take to show it.
  step "page exitFullscreen inside" "" maximized
  step "F11 after the page" F11 maximized
  # F11 in the page's own fullscreen ends it, as Escape does; the next F11 is
  # the program's again.
  step "page requestFullscreen for F11" f fullscreen
  wait_for_line "e2e: fullscreenchange in" 4
  step "F11 in the page's fullscreen" F11 maximized
  wait_for_line "e2e: fullscreenchange out" 4
  step "F11 after the page's fullscreen" F11 fullscreen
  step "F11 after the page's fullscreen again" F11 maximized
}

steps_start() {
  echo "start: $(state)" >>"$dir/steps.log"
  step F11 F11 maximized
}

steps_reload() {
  xdotool windowactivate --sync "$window" key F5 >/dev/null 2>&1
  # A reload shows within seconds; a run without one waits the whole time.
  wait_for_line "e2e: fullscreen page loaded" 2
  echo "loads after F5: $(console_count "e2e: fullscreen page loaded")" >>"$dir/steps.log"
}

run() {
  local exe=$1 dir=$2 name=$3 args=() steps=$3
  if ! command -v openbox >/dev/null; then
    echo "openbox is missing (scripts/setup.sh installs it)" >&2
    exit 1
  fi
  rm -rf "$dir" && mkdir -p "$dir/home"
  case "$name" in
    keys) ;;
    start) args=(--fullscreen) ;;
    reload-on) args=(--enable-inspector) steps=reload ;;
    reload-off) steps=reload ;;
    *) echo "unknown run $name" >&2; exit 2 ;;
  esac
  local rc=0
  env HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" QUOREL_STEAM_DIR="$dir/steam" \
    QUOREL_STEAM_STATS_DELAY_MS=0 timeout 110 xvfb-run -a -s "-screen 0 1280x800x24" \
    bash "${BASH_SOURCE[0]}" session "$dir" "$steps" "$exe" --url=client://myapp/fullscreen.html \
    "${args[@]}" || rc=$?
  cat "$dir/run.stdout" "$dir/run.stderr" >"$dir/run.out" 2>/dev/null
  echo "session exit code $rc; steps:"
  cat "$dir/steps.log"
  [[ -s "$dir/steps.log" ]]
}

# The page's fullscreenchange events in order, as "in out ...".
changes() {
  grep -oE "^console: e2e: fullscreenchange (in|out)" "$out" | awk '{ printf "%s%s", sep, $4; sep = " " }'
}

check() {
  local dir=$1 name=$2
  out="$dir/run.out"
  local steps="$dir/steps.log"
  recorded "$steps" "$out"
  case "$name" in
    keys-toggle)
      has_line "start: maximized" "$steps"
      has_line "F11: fullscreen" "$steps"
      has_line "F11 again: maximized" "$steps"
      has_line "Alt+Enter: fullscreen" "$steps"
      has_line "Alt+Enter again: maximized" "$steps" ;;
    keys-other-chords-ignored)
      has_line "Ctrl+F11: maximized" "$steps"
      has_line "Shift+Enter: maximized" "$steps"
      # The page had those chords, and never the program's own keys.
      [[ $(grep -cE "^console: e2e: keydown F11( |$)" "$out") == 1 ]] ||
        fail "the page saw F11 other than once (the Ctrl+F11)"
      [[ $(grep -cE "^console: e2e: keydown Enter( |$)" "$out") == 1 ]] ||
        fail "the page saw Enter other than once (the Shift+Enter)" ;;
    keys-page-fullscreen)
      has_line "page requestFullscreen: fullscreen" "$steps"
      has_line "page exitFullscreen: maximized" "$steps"
      has "^console: e2e: fullscreenchange in( |$)"
      has "^console: e2e: fullscreenchange out( |$)"
      lacks "refused|fullscreenerror" ;;
    keys-page-inside-program-fullscreen)
      has_line "F11 before the page: fullscreen" "$steps"
      has_line "page requestFullscreen inside: fullscreen" "$steps"
      has_line "page exitFullscreen inside: fullscreen" "$steps"
      has_line "F11 after the page: maximized" "$steps"
      [[ "$(changes)" == "in out in out in out"* ]] ||
        fail "the page's fullscreen changes: $(changes)" ;;
    keys-f11-leaves-page-fullscreen)
      has_line "page requestFullscreen for F11: fullscreen" "$steps"
      has_line "F11 in the page's fullscreen: maximized" "$steps"
      has_line "F11 after the page's fullscreen: fullscreen" "$steps"
      has_line "F11 after the page's fullscreen again: maximized" "$steps"
      [[ "$(changes)" == "in out in out in out in out" ]] ||
        fail "the page's fullscreen changes: $(changes)" ;;
    keys-escape-leaves-page-fullscreen)
      has_line "page requestFullscreen again: fullscreen" "$steps"
      has_line "Escape: maximized" "$steps"
      [[ "$(changes)" == "in out in out"* ]] ||
        fail "the page's fullscreen changes: $(changes)" ;;
    start-fullscreen)
      has_line "start: fullscreen" "$steps"
      has_line "F11: maximized" "$steps" ;;
    reload-on-reloads)
      has_line "loads after F5: 2" "$steps"
      has_line "WinQuorel OnPreKeyEvent: reloading the page" ;;
    reload-off-ignored)
      has_line "loads after F5: 1" "$steps"
      has "^console: e2e: keydown F5( |$)"
      lacks "reloading the page" ;;
    *) echo "unknown case $name" >&2; exit 2 ;;
  esac
  has_line "exit code 0" "$steps"
  finish "$steps" "$out"
}

case "${1:-}" in
  run) shift; run "$@" ;;
  session) shift; dir=$1; session "$@" ;;
  check) shift; check "$@" ;;
  *) echo "usage: $0 run|check ..." >&2; exit 2 ;;
esac
