#!/usr/bin/env bash
# End-to-end driver for the demo game itself: the real executable, driven
# through --e2e-probe-script, played, saved and quit, then started again on
# the same Steam folder to restore.
#
#   game.sh save <executable> <work-dir>
#     First run, in a fresh <work-dir>: game-save.probe. Keeps a copy of the
#     cloud folder as the run left it.
#   game.sh restore <executable> <work-dir>
#     Second run in the same <work-dir>: game-restore.probe.
#   game.sh crash <executable> <work-dir>
#     A run of its own, in a fresh <work-dir>: game-crash.probe, which kills
#     the web process in the middle of the journey.
#   game.sh check <work-dir> <case>
#     Checks the recorded runs for one behaviour (see the cases below).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"

play() {
  local exe=$1 dir=$2 label=$3
  # A line "%helpers" stands for the helpers again, for a page that replaced the first.
  cat "$here/game-helpers.probe" "$here/game-$label.probe" |
    sed -e "/^%helpers\$/{r $here/game-helpers.probe" -e 'd}' >"$dir/$label.probe"
  launch "$dir" "$label" "$exe" "--e2e-probe-script=$dir/$label.probe"
}

# Every line of the script reported done and none failed; the last one closes
# the window and may go with it before it can report.
script_ran() {
  local label=$1 lines finished
  lines=$(grep -cvE '^[[:space:]]*(#|$)' "$dir/$label.probe")
  finished=$(grep -cE '^e2e-probe: script [0-9]+ done' "$dir/$label.out")
  ((finished == lines || finished == lines - 1)) ||
    fail "$label: $finished of $lines script lines done"
  lacks '^e2e-probe: script ' "$dir/$label.out.errors"
}

scene_of() {
  grep -oE '"scene":"[a-z_]+"' "$1" 2>/dev/null | head -1 | cut -d'"' -f4
}

check_crash() {
  out="$dir/crash.out"
  recorded "$out" "$dir/crash.rc"
  grep -E '^e2e-probe: script [0-9]+ error|^e2e-probe: script unreadable' "$out" >"$out.errors"
  case "$1" in
    crash-game-comes-back)
      script_ran crash
      has_line 'WinQuorel OnRenderProcessTerminated crashed; reloading client://myapp/index.html'
      # The title shows again, and Continue brings back the square the autosave held.
      has '^e2e-probe: script [0-9]+ done thornvale: restored square$'
      lacks 'Uncaught'
      exit_code_is "$dir/crash.rc" 0 ;;
    *)
      echo "unknown case $1"
      exit 2 ;;
  esac
  finish "$out"
}

check() {
  dir=$1
  local case=$2
  local saved="$dir/cloud-after-save"
  if [[ "$case" == crash-* ]]; then
    check_crash "$case"
    return
  fi
  recorded "$dir/save.out" "$dir/save.rc"
  grep -E '^e2e-probe: script [0-9]+ error|^e2e-probe: script unreadable' "$dir/save.out" \
    >"$dir/save.out.errors"
  out="$dir/save.out"
  case "$case" in
    first-run-plays-and-quits)
      script_ran save
      has '^console: thornvale: ready '
      has '^console: thornvale: scene gate '
      has '^console: thornvale: scene square '
      has '^console: thornvale: scene chapel '
      exit_code_is "$dir/save.rc" 0 ;;
    saved-to-cloud)
      # slot1 was saved on the square; the autosave followed the player into the chapel.
      [[ "$(head -1 "$saved/storeslot1" 2>/dev/null)" == slot1 ]] ||
        fail "no cloud file of slot1: $(ls "$saved" 2>&1)"
      [[ "$(scene_of "$saved/storeslot1")" == square ]] ||
        fail "slot1 holds scene '$(scene_of "$saved/storeslot1")', expected square"
      [[ "$(scene_of "$saved/storeautosave")" == chapel ]] ||
        fail "the autosave holds scene '$(scene_of "$saved/storeautosave")', expected chapel" ;;
    achievement-unlocked)
      has_line ACH_ENTER_THORNVALE "$dir/steam/achievements-unlocked.txt" ;;
    second-run-restores)
      recorded "$dir/restore.out" "$dir/restore.rc"
      grep -E '^e2e-probe: script [0-9]+ error|^e2e-probe: script unreadable' "$dir/restore.out" \
        >"$dir/restore.out.errors"
      script_ran restore
      out="$dir/restore.out"
      # Continue brings back the autosave, the slot its own save, each as run 1 left it.
      local restored expected
      restored=$(grep -oE '^console: thornvale: restored [a-z_]+' "$out" | awk '{print $4}' | paste -sd' ')
      expected="$(scene_of "$saved/storeautosave") $(scene_of "$saved/storeslot1")"
      [[ "$restored" == "$expected" && "$expected" == "chapel square" ]] ||
        fail "restored '$restored', expected 'chapel square' (cloud after run 1: '$expected')"
      exit_code_is "$dir/restore.rc" 0 ;;
    page-errors)
      for out in "$dir/save.out" "$dir/restore.out"; do
        lacks 'Uncaught'
        # A missing save answers "Empty file or not found" (code 1) and is no error.
        lacks '^console( [a-z]+)?: thornvale: (start failed|callback failed|scene .* failed to load|.*unreadable|.*refused|.* failed \([02-9-])'
      done
      out="$dir/save.out" ;;
    *)
      echo "unknown case $case"
      exit 2 ;;
  esac
  finish "$dir/save.out" "$dir/restore.out"
}

case "${1:-}" in
  save)
    rm -rf "$3" && mkdir -p "$3"
    dir=$3
    play "$2" "$3" save
    status=$?
    cp -r "$3/steam/cloud" "$3/cloud-after-save" 2>/dev/null
    exit $status ;;
  restore)
    if [[ ! -f "$3/save.rc" ]]; then
      echo "no first run in $3"
      exit 1
    fi
    dir=$3
    # Every restore starts from the cloud the first run left, so a repeated run
    # checks the same thing rather than the previous restore's autosave.
    if [[ -d "$3/cloud-after-save" ]]; then
      rm -rf "$3/steam/cloud" && cp -r "$3/cloud-after-save" "$3/steam/cloud"
    fi
    play "$2" "$3" restore ;;
  crash)
    rm -rf "$3" && mkdir -p "$3"
    dir=$3
    play "$2" "$3" crash ;;
  check) check "$2" "$3" ;;
  *) echo "usage: $0 save|restore|crash <executable> <work-dir> | check <work-dir> <case>" >&2; exit 2 ;;
esac
