#!/usr/bin/env bash
# End-to-end driver for the downloads the page starts, on the windowed engine with the real save
# dialog, which the probe answers through its buttons.
#
#   downloads.sh run <executable> <work-dir> save|cancel
#     Runs the executable once on client://myapp/downloads.html in a fresh <work-dir>; the
#     dialog saves into <work-dir>/saved or is cancelled.
#   downloads.sh check <work-dir> <case>
#     Checks the recorded run for one behaviour (see the cases below).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"
fixtures="$here/../fixtures/e2e-game"

run() {
  local exe=$1 dir=$2 answer=$3
  rm -rf "$dir" && mkdir -p "$dir/home/Downloads" "$dir/saved"
  # The save dialog's libraries drop memory on purpose (tests/sanitizers/lsan.supp); their own
  # functions are matched in whole stacks.
  read -r -a launch_env <<<"$(full_leak_stacks)"
  case "$answer" in
    save) answer="save:$dir/saved" ;;
    cancel) ;;
    *) echo "unknown run $answer" >&2; exit 2 ;;
  esac
  launch "$dir" run "$exe" --e2e-probe --url=client://myapp/downloads.html \
    "--e2e-probe-script=$here/downloads.probe" "--e2e-probe-download=$answer"
}

# The file holds exactly the bytes printf makes of the text.
holds() {
  # shellcheck disable=SC2059
  cmp -s "$1" <(printf "$2") || fail "$1 does not hold the bytes $2: $(od -c "$1" 2>&1 | head -3)"
}

check() {
  dir=$1
  local case=$2 label
  out="$dir/run.out"
  recorded "$out" "$dir/run.rc"
  case "$case" in
    save-dialog-names)
      # Each download proposes its name, starting in the player's download folder.
      for label in story.save notes.txt chapter-2.save; do
        has_line "e2e-probe: download-dialog $label in $dir/home/Downloads"
      done ;;
    save-files-written)
      holds "$dir/saved/story.save" '\000\001\002\377story'
      holds "$dir/saved/notes.txt" '\000\001\002notes\377'
      cmp -s "$dir/saved/chapter-2.save" "$fixtures/saves/chapter-2.save" ||
        fail "chapter-2.save differs from the archive's entry"
      has_line "e2e-probe: download saved $dir/saved/story.save"
      # Nothing else was written, and nothing beside the player's choice.
      [[ $(find "$dir/saved" -type f | wc -l) == 3 ]] || fail "saved/ holds: $(ls -A "$dir/saved")"
      [[ -z "$(ls -A "$dir/home/Downloads")" ]] || fail "Downloads/ holds: $(ls -A "$dir/home/Downloads")" ;;
    cancel-nothing-written)
      for label in story.save notes.txt chapter-2.save; do
        has_line "e2e-probe: download-dialog $label in $dir/home/Downloads"
        has_line "e2e-probe: download canceled $label"
      done
      [[ -z "$(ls -A "$dir/saved" "$dir/home/Downloads" 2>/dev/null | grep -v ':$' | grep .)" ]] ||
        fail "files were written: $(find "$dir/saved" "$dir/home/Downloads" -type f)"
      lacks '^e2e-probe: download saved'
      lacks '^runtime: .*download' ;;
    game-stays)
      # No page left the game, no error page, and the player saw no error.
      script_ran_all
      for label in blob data archive outside; do
        has "^e2e-probe: script [0-9]+ done $label at client://myapp/downloads\.html$"
      done
      lacks '^e2e-probe: load-error'
      lacks '^WinQuorel openUrl error'
      lacks '^WinQuorel OnBeforeNavigation (blob|data):'
      exit_code_is "$dir/run.rc" 0 ;;
    outside-to-opener)
      # An outside address stays outside even as a download.
      has_line 'WinQuorel OnBeforeNavigation https://www.example.org/e2e/map.zip'
      has_line 'https://www.example.org/e2e/map.zip' "$dir/opened.log"
      lacks '^e2e-probe: download-dialog map\.zip' ;;
    *) echo "unknown case $case" >&2; exit 2 ;;
  esac
}

script_ran_all() {
  local lines done_lines
  lines=$(grep -cvE '^[[:space:]]*(#|$)' "$here/downloads.probe")
  done_lines=$(grep -cE '^e2e-probe: script [0-9]+ done' "$out")
  # The last line closes the window and may go with it.
  ((done_lines >= lines - 1)) || fail "$done_lines of $lines script lines done"
  lacks '^e2e-probe: script [0-9]+ error'
}

case "${1:-}" in
  run) shift; run "$@" ;;
  check) shift; check "$@"; finish "$out" ;;
  *) echo "usage: $0 run <executable> <work-dir> save|cancel | check <work-dir> <case>" >&2; exit 2 ;;
esac
