#!/usr/bin/env bash
# End-to-end driver for the page's query protocol and for outside links, on the
# windowed engine with the test game.
#
#   bridge.sh run <executable> <work-dir> <page> [NAME=VALUE...]
#     Runs the executable once on client://myapp/<page> with the runtime's
#     test probe, in a fresh <work-dir>, with the extra environment given.
#   bridge.sh check <work-dir> <case>
#     Checks the recorded run for one behaviour (see the cases below).
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

run() {
  local exe=$1 dir=$2 page=$3
  shift 3
  rm -rf "$dir" && mkdir -p "$dir"
  launch_env=("$@")
  launch "$dir" run "$exe" --e2e-probe "--url=client://myapp/$page"
}

# Lines "LABEL ANSWER": the answer protocol.html must report for each command.
answers_with_steam() {
  cat <<'TABLE'
get-never-written failure 1 "Empty file or not found"
set success ""
get success "v w"
set-noblank failure 1 "Invalid query string; couldn't find a ' ' character"
set-unicode success ""
get-unicode success "значение ✓"
remove success ""
get-removed failure 1 "Empty file or not found"
remove-again failure 2 "Steam FileDelete failed; check the logs"
achieve-known success ""
achieve-unknown failure 1 "Steam SetAchievement failed; check the logs"
achieved success "['ACH_FIND_LANTERN']"
getachieved-noblank failure -1 "The query has been canceled"
bogus failure -1 "The query has been canceled"
TABLE
}
answers_without_steam() {
  local label
  for label in get-never-written set get set-noblank set-unicode get-unicode remove get-removed \
    remove-again achieve-known achieve-unknown achieved; do
    echo "$label failure 0 \"Steam not available\""
  done
  # Not commands at all: no Steam needed to turn them away.
  echo 'getachieved-noblank failure -1 "The query has been canceled"'
  echo 'bogus failure -1 "The query has been canceled"'
}
# Every label of the table on stdin answered exactly once, with the answer of
# the table, on console lines "PREFIX: LABEL ANSWER" of client://myapp/PAGE.
answers_are_for() {
  local prefix=$1 page=$2 label answer count
  while IFS= read -r row; do
    label=${row%% *}
    answer=${row#* }
    count=$(grep -c "^console: $prefix: $label " "$out")
    [[ "$count" == 1 ]] || fail "$label answered $count times, expected once"
    grep -qF -- "console: $prefix: $label $answer (client://myapp/$page:" "$out" ||
      fail "$label: expected $answer, got: $(grep "^console: $prefix: $label " "$out")"
  done
}

# The answer of each "OnBeforeNavigation <prefix>..." must be "openUrl error: 5".
# Answers come in the order of the navigation lines (the opener's thread writes
# them between the UI thread's lines): the n-th answer is the n-th address's.
refused_after() {
  local prefix=$1 bad
  bad=$(awk -v p="WinQuorel OnBeforeNavigation $prefix" \
    '/^WinQuorel OnBeforeNavigation / { n++; if (index($0, p) == 1) want[n] = 1 }
     /^WinQuorel openUrl / { a++; if ((a in want) && $0 != "WinQuorel openUrl error: 5") print }' \
    "$out")
  [[ -z "$bad" ]] || fail "$prefix was not refused: $bad"
}

check() {
  local dir=$1 case=$2
  out="$dir/run.out"
  local opened="$dir/opened.log" cloud="$dir/steam/cloud"
  recorded "$out" "$dir/run.rc"
  case "$case" in
    protocol-answers)
      answers_are_for proto protocol.html < <(answers_with_steam)
      has '^console: proto: done ' ;;
    protocol-unicode-stored)
      # The key and value reach Steam as UTF-8: the file of key "ключ" holds the key, a line feed and the value.
      local file="$cloud/store%D0%BA%D0%BB%D1%8E%D1%87"
      if [[ "$(cat "$file" 2>/dev/null)" != "$(printf 'ключ\nзначение ✓')" ]]; then
        fail "cloud file of key ключ missing or wrong: $(ls "$cloud" 2>&1)"
      fi
      has_line 'OnQuery StorageSet ключ значение ✓' ;;
    protocol-removed-from-cloud)
      has '^console: proto: remove success "" '
      [[ ! -e "$cloud/storek" ]] || fail "the removed key k is still in the cloud folder" ;;
    protocol-achievement-stored)
      has_line ACH_FIND_LANTERN "$dir/steam/achievements-unlocked.txt"
      lacks ACH_NOT_A_THING "$dir/steam/achievements-unlocked.txt" ;;
    steam-off-answers)
      answers_are_for proto protocol.html < <(answers_without_steam)
      has '^console: proto: done '
      # The game's data folder holds the engine's page storage too; the Steam emulation's
      # own files must not be there.
      local steam_files
      steam_files=$(cd "$dir/steam" 2>/dev/null &&
        find cloud dumps achievements-unlocked.txt achievements-unlocked.lock -type f 2>/dev/null)
      [[ -z "$steam_files" ]] || fail "files written without Steam: $steam_files" ;;
    overlap-all-answered)
      # Queries sent together, before the first answer, each get their own answer once.
      answers_are_for overlap overlap.html <<'TABLE'
0 failure 1 "Empty file or not found"
1 success ""
2 failure 2 "Steam FileDelete failed; check the logs"
3 failure -1 "The query has been canceled"
TABLE
      has '^console: overlap: all answered ' ;;
    links-stay-in-game)
      local label
      for label in outside-click outside-assign promo-click file-click file-assign other-scheme-click burst; do
        has "^console: links: after $label still at client://myapp/links\.html "
      done
      has '^console: links: done '
      has '^e2e-probe: load-end 200 client://myapp/links\.html$'
      lacks '^e2e-probe: load-(end|error) .*(example|file:|ftp:)'
      exit_code_is "$dir/run.rc" 0 ;;
    links-outside-to-shell)
      has_line 'https://www.example.org/e2e/outside?from=thornvale&n=1' "$opened"
      has_line 'https://www.example.org/e2e/assigned' "$opened"
      has_line 'WinQuorel OnBeforeNavigation https://www.example.org/e2e/outside?from=thornvale&n=1'
      has_line 'WinQuorel OnBeforeNavigation https://www.example.org/e2e/assigned' ;;
    links-promotion-as-steam)
      has_line 'steam://advertise/1428710' "$opened"
      lacks 'quorel-games' "$opened" ;;
    links-refused-schemes)
      # WebKit itself may stop a page of the game from opening a local file
      # before the client sees it; whoever stops it, the shell never gets it.
      lacks '^(file|ftp):' "$opened"
      refused_after 'file:'
      has_line 'WinQuorel OnBeforeNavigation ftp://ftp.example.org/pub/thornvale.zip'
      refused_after 'ftp:' ;;
    links-nothing-else-opened)
      local count
      count=$(grep -vc '/e2e/burst/' "$opened" 2>/dev/null)
      [[ "$count" == 3 ]] || fail "xdg-open got $count addresses, expected 3: $(cat "$opened" 2>/dev/null)" ;;
    links-scripted-burst-limited)
      # The engine reports these as not the player's: of those the program saw,
      # within far less than a second each, not all went to the opener, and
      # each got its answer line.
      local seen sent answered
      seen=$(grep -c '^WinQuorel OnBeforeNavigation https://www.example.org/e2e/burst/' "$out")
      sent=$(grep -c '/e2e/burst/' "$opened" 2>/dev/null)
      [[ "$seen" -ge 2 ]] || fail "the program saw $seen of the burst's navigations"
      [[ "$sent" -lt "$seen" ]] || fail "all $seen scripted navigations of the burst reached the opener"
      answered=$(grep -c '^WinQuorel openUrl ' "$out")
      [[ "$answered" == "$(grep -c '^WinQuorel OnBeforeNavigation ' "$out")" ]] ||
        fail "$answered answers for $(grep -c '^WinQuorel OnBeforeNavigation ' "$out") navigations" ;;
    *)
      echo "unknown case $case"
      exit 2 ;;
  esac
  finish "$out" "$opened"
}

case "${1:-}" in
  run) shift; run "$@" ;;
  check) check "$2" "$3" ;;
  *) echo "usage: $0 run <executable> <work-dir> <page> [NAME=VALUE...] | check <work-dir> <case>" >&2; exit 2 ;;
esac
