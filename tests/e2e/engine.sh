#!/usr/bin/env bash
# End-to-end driver for the windowed engine's own behaviour: strings and sizes across the page
# bridge, the frame paths pages send, the navigation check in every frame, queries and their
# cancels, a burst of queries and a 10 MiB value under load, the inspector keys and the signals
# after shutdown.
#
#   engine.sh run <executable> <work-dir> <run>
#     Runs the executable once for one of the runs below, in a fresh <work-dir>.
#   engine.sh check <work-dir> <case>
#     Checks the recorded run for one behaviour (see the cases below).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib.sh"

# A comma-decimal locale made for the run (nothing installed system-wide); empty when it cannot be.
comma_locale() {
  local dir=$1
  mkdir -p "$dir/locale"
  if localedef -i de_DE -f UTF-8 "$dir/locale/de_DE.UTF-8" >/dev/null 2>&1; then
    echo "LOCPATH=$dir/locale LC_ALL=de_DE.UTF-8"
  fi
}

run() {
  local exe=$1 dir=$2 name=$3 probe="" args=()
  rm -rf "$dir" && mkdir -p "$dir"
  launch_env=()
  case "$name" in
    strings)
      # Under a comma-decimal locale, which the UI process takes from the environment.
      read -r -a launch_env <<<"$(comma_locale "$dir")"
      probe=strings ;;
    navigation)
      # A data: link opens the save dialog, whose libraries drop memory on purpose.
      read -r -a launch_env <<<"$(full_leak_stacks)"
      probe=$name ;;
    sizes | frame-paths | queries | popups | web-process | forgery) probe=$name ;;
    load) probe=load args=(--e2e-probe-tree-memory) ;;
    web-memory) probe=web-memory args=(--e2e-probe-web-memory-limit=300) ;;
    inspector-on) args=(--enable-inspector --e2e-probe-inspector-keys) ;;
    inspector-off) args=(--e2e-probe-inspector-keys) ;;
    signal-term) probe=close args=(--e2e-probe-signal-at-exit=TERM) ;;
    signal-int) probe=close args=(--e2e-probe-signal-at-exit=INT) ;;
    *) echo "unknown run $name" >&2; exit 2 ;;
  esac
  if [[ -n "$probe" ]]; then
    # A line "%helpers" stands for the helpers again, for the page that replaced the first.
    cat "$here/engine-helpers.probe" "$here/$probe.probe" |
      sed -e "/^%helpers\$/{r $here/engine-helpers.probe" -e 'd}' >"$dir/run.probe"
    args+=("--e2e-probe-script=$dir/run.probe")
  fi
  local status=0
  launch "$dir" run "$exe" --e2e-probe --url=client://myapp/frame.html "${args[@]}" || status=$?
  # The record of a run of large saves keeps its lines' beginnings only.
  local file
  for file in "$dir"/run.out "$dir"/run.stdout "$dir"/run.stderr; do
    cut -c1-2000 "$file" >"$file.cut" && mv "$file.cut" "$file"
  done
  return $status
}

# Every line of the probe script reported done; the last one closes the window and may go with it.
script_ran() {
  local lines finished
  lines=$(grep -cvE '^[[:space:]]*(#|$)' "$dir/run.probe")
  # A line the web process's end cut short counts: the next line runs on the page after it.
  finished=$(grep -cE '^e2e-probe: script [0-9]+ (done|ended with the web process$)' "$out")
  ((finished == lines || finished == lines - 1)) || fail "$finished of $lines script lines done"
  lacks '^e2e-probe: script [0-9]+ error'
}

peak_below() {
  local kb
  kb=$(sed -n 's/^e2e-probe: peak-memory \([0-9]*\) kB$/\1/p' "$out")
  [[ -n "$kb" ]] || { fail "no peak-memory line"; return; }
  ((kb < $1)) || fail "peak memory $kb kB, expected below $1 kB"
}

check() {
  dir=$1
  local case=$2
  out="$dir/run.out"
  recorded "$out" "$dir/run.rc"
  case "$case" in
    strings-whole)
      script_ran
      local label
      for label in nul nul-at-the-ends lone-high lone-low reversed-pair high-at-the-end pair every-unit; do
        has "^e2e-probe: script [0-9]+ done round-trip $label same$"
      done
      exit_code_is "$dir/run.rc" 0 ;;
    strings-key-with-nul)
      has '^e2e-probe: script [0-9]+ done key-nul a first; a-nul-b not read as a$' ;;
    sizes-large-saves)
      script_ran
      has '^e2e-probe: script [0-9]+ done round-trip several-mib same$'
      has '^e2e-probe: script [0-9]+ done at-cloud-limit success removed success$'
      exit_code_is "$dir/run.rc" 0 ;;
    sizes-over-cap-fails-once)
      has '^e2e-probe: script [0-9]+ done over-cap failure -1 "The request is too large for the runtime \(over 128 MiB\)" answers 1$'
      has '^e2e-probe: script [0-9]+ done over-cap stored nothing failure 1 "Empty file or not found"$'
      lacks '^OnQuery StorageSet huge' ;;
    queries-ids)
      has '^e2e-probe: script [0-9]+ done ids step 1 threw Invalid arguments; object member .request. is required and must have type string$' ;;
    queries-cancel)
      has '^e2e-probe: script [0-9]+ done cancel true answers 0 again false answered-then-cancel false$'
      has '^e2e-probe: script [0-9]+ done cancel in its own answer false$'
      has '^e2e-probe: script [0-9]+ done persistent success then cancel true calls 1 again false$' ;;
    queries-cancel-race)
      # A cancel straight after its query, in the same task, while earlier answers come in.
      has '^e2e-probe: script [0-9]+ done cancel-race 500 refused 0 answers 0 then failure 1 "Empty file or not found"$' ;;
    queries-order)
      # The large call goes the synchronous way after the small one went as a message; the
      # runtime sees them in the page's order.
      has '^e2e-probe: script [0-9]+ done order success success steps 1 1 last large$' ;;
    queries-frames)
      has '^e2e-probe: script [0-9]+ done frame failure 1 "Empty file or not found" next id 2 own true$' ;;
    queries-own-answers)
      # The cancelled query's answer comes in after the next query took its functions' place.
      has '^e2e-probe: script [0-9]+ done own answers wrong 0 crossed 0$' ;;
    queries-as-promised)
      # Every id the page script answered at once is the one the runtime gave the query.
      script_ran
      lacks '^runtime: .* answered otherwise than its contract'
      lacks '^console( [a-z]+)?: Uncaught'
      exit_code_is "$dir/run.rc" 0 ;;
    load-burst-all-answered)
      script_ran
      has '^e2e-probe: script [0-9]+ done load burst 10000 answered 10000 twice 0 wrong 0 last-set 9996 '
      lacks '^console( [a-z]+)?: Uncaught'
      # Reported, not judged: how long the longest reply took and how long the page's tickers waited.
      grep -oE 'load burst .*' "$out" ;;
    load-ten-mib-whole)
      has '^e2e-probe: script [0-9]+ done ten-mib units 10485760 starts-with-nul true set success read same '
      grep -oE 'ten-mib units .*' "$out" ;;
    load-memory-returns)
      # Lines 2, 3 and 4 are the ready page, the burst and the pause after it.
      local before after settled
      before=$(sed -n 's/^e2e-probe: tree-memory 2 private \([0-9]*\) kB$/\1/p' "$out")
      after=$(sed -n 's/^e2e-probe: tree-memory 3 private \([0-9]*\) kB$/\1/p' "$out")
      settled=$(sed -n 's/^e2e-probe: tree-memory 4 private \([0-9]*\) kB$/\1/p' "$out")
      if [[ -z "$before" || -z "$after" || -z "$settled" ]]; then
        fail "no tree-memory lines for the burst"
      else
        echo "private memory of the process tree: before the burst $((before / 1024)) MiB," \
          "after it $((after / 1024)) MiB, settled $((settled / 1024)) MiB"
        # A gross-leak bound only: 10,000 small queries must not keep 256 MiB. Under
        # a sanitizer freed memory stays in quarantine, so there it is only reported.
        if [[ -n "${QUOREL_E2E_SANITIZED:-}" ]]; then
          echo "not held to the bound: a ${QUOREL_E2E_SANITIZED} build keeps freed memory"
        else
          ((settled - before < 256 * 1024)) ||
            fail "grew by $(((settled - before) / 1024)) MiB after settling, expected under 256 MiB"
        fi
      fi ;;
    frame-paths-refused)
      script_ran
      has '^e2e-probe: script [0-9]+ done path deep-40000 refused$'
      local expected='path depth-32 accepted 2; path depth-33 refused; path empty-part refused; path leading-slash refused; path trailing-slash refused; path letter refused; path negative refused; path leading-zero refused; path index-too-large refused; path nested-two accepted 2'
      grep -qE "^e2e-probe: script [0-9]+ done $expected\$" "$out" || fail "paths answered otherwise than: $expected"
      has '^e2e-probe: script [0-9]+ done query after the paths failure 1 "Empty file or not found"$'
      # Making 40,000 frames took gigabytes; refusing them takes nothing.
      peak_below 1048576
      exit_code_is "$dir/run.rc" 0 ;;
    navigation-checked-everywhere)
      script_ran
      local step
      for step in 'link about:blank' 'assign about:blank' 'link about:srcdoc' 'link data'; do
        has "^e2e-probe: script [0-9]+ done $step at client://myapp/frame\.html$"
      done
      has '^e2e-probe: script [0-9]+ done frame srcdoc shows ""$'
      has '^e2e-probe: script [0-9]+ done subframe to about:blank at client://myapp/frame\.html$'
      has_line 'WinQuorel OnBeforeNavigation about:blank'
      has_line 'WinQuorel OnBeforeNavigation about:srcdoc'
      # A data: address is the page's own content: a download, never a navigation.
      has '^e2e-probe: download-dialog download\.html in '
      lacks '^WinQuorel OnBeforeNavigation data:'
      lacks '^e2e-probe: load-(end|error) .*(about:|data:)'
      exit_code_is "$dir/run.rc" 0 ;;
    popups-outside-close-themselves)
      script_ran
      has '^e2e-probe: script [0-9]+ done outside popups 50 returned 50 still open 0$'
      # Each address reaches the shell or is refused with code 5 (a few wait at most while the
      # shell is busy; how many depends on the machine's pace), and every one is answered.
      local count answered refused
      count=$(grep -c '^https://www.example.org/e2e/popup?n=' "$dir/opened.log" 2>/dev/null)
      answered=$(grep -c '^WinQuorel openUrl success$' "$dir/run.out")
      refused=$(grep -c '^WinQuorel openUrl error: 5$' "$dir/run.out")
      [[ "$count" -gt 0 && "$count" == "$answered" ]] ||
        fail "the shell got $count popup addresses, answered $answered"
      [[ $((answered + refused)) == 50 ]] ||
        fail "$answered addresses opened and $refused refused, expected 50 answers" ;;
    popups-game-window-close-exits)
      # No popup is left to keep the program running once the game's window has closed.
      has '^e2e-probe: window-title Thornvale$'
      exit_code_is "$dir/run.rc" 0 ;;
    web-process-killed-reloads)
      script_ran
      has_line 'WinQuorel OnRenderProcessTerminated crashed; reloading client://myapp/frame.html'
      has '^e2e-probe: script [0-9]+ done killed [1-9][0-9]* web processes$'
      has '^e2e-probe: script [0-9]+ done after the kill crash-slot (old|new)$' ;;
    web-process-save-whole)
      # The cloud holds the value the page stored before or the one it was saving, never a part.
      local file="$dir/steam/cloud/storecrash-slot" size
      size=$(stat -c %s "$file" 2>/dev/null || echo 0)
      if [[ "$(head -c 11 "$file" 2>/dev/null | od -An -c | tr -d ' ')" != 'crash-slot\n' ]]; then
        fail "no cloud file of crash-slot: $(ls "$dir/steam/cloud" 2>&1)"
      elif ((size == 11 + 1024)); then
        [[ "$(tail -c 1024 "$file" | tr -d o)" == "" ]] || fail "the old value is not whole"
      elif ((size == 11 + 16 * 1024 * 1024)); then
        [[ "$(tail -c +12 "$file" | tr -d n | head -c 1)" == "" ]] || fail "the new value is not whole"
      else
        fail "the cloud file of crash-slot holds $size bytes: neither value whole"
      fi ;;
    web-process-queries-dropped)
      # The dead page's documents went with it: nothing of theirs was answered or waited for.
      has '^e2e-probe: web-process-terminated [0-9] documents [1-9][0-9]* released$'
      lacks '^runtime: .* answered otherwise than its contract'
      lacks '^console( [a-z]+)?: Uncaught'
      exit_code_is "$dir/run.rc" 0 ;;
    web-process-second-end-error-page)
      has_line 'WinQuorel OnRenderProcessTerminated crashed; showing the error page'
      has_line 'e2e-probe: page-text Failed to load URL client://myapp/frame.html with error net::ERR_FAILED (-2).'
      local reloads
      reloads=$(grep -c '^WinQuorel OnRenderProcessTerminated .*; reloading' "$out")
      [[ "$reloads" == 1 ]] || fail "the page was reloaded $reloads times, expected once" ;;
    web-memory-limit-reloads)
      script_ran
      has '^runtime: the web process [0-9]+ uses [0-9]+ MiB, over its limit of 300 MiB; ending it$'
      has_line 'WinQuorel OnRenderProcessTerminated ran out of memory; reloading client://myapp/frame.html'
      has '^e2e-probe: script [0-9]+ done back at client://myapp/frame\.html failure 1 "Empty file or not found"$'
      exit_code_is "$dir/run.rc" 0 ;;
    forgery-requests-refused)
      has '^e2e-probe: script [0-9]+ done forged requests refused(; refused){9}$'
      local lines
      lines=$(grep -c "^runtime: refused a bridge request (/[a-z]*) that did not come from the runtime's page script$" "$out")
      [[ "$lines" == 1 ]] || fail "$lines lines about refused bridge requests, expected 1 for the view" ;;
    forgery-handler-hidden)
      has '^e2e-probe: script [0-9]+ done handler hidden$' ;;
    forgery-handshake-closed)
      has '^e2e-probe: script [0-9]+ done events heard 0 query function kept$' ;;
    forgery-worker-refused)
      # A worker may not start on the game's scheme at all; if it does, its request is refused.
      has '^e2e-probe: script [0-9]+ done worker (refused|not started)$' ;;
    forgery-queries-still-work)
      script_ran
      has '^e2e-probe: script [0-9]+ done after forging failure 1 "Empty file or not found"; forged set failure 1 "Empty file or not found"; next id number$'
      lacks 'forged console line'
      lacks '^OnQuery StorageSet forged'
      lacks '^console( [a-z]+)?: Uncaught'
      exit_code_is "$dir/run.rc" 0 ;;
    inspector-keys-open)
      has_line 'e2e-probe: inspector F12 opened'
      has_line 'e2e-probe: inspector ctrl-shift-i opened'
      exit_code_is "$dir/run.rc" 0 ;;
    inspector-keys-ignored)
      has_line 'e2e-probe: inspector F12 not opened'
      has_line 'e2e-probe: inspector ctrl-shift-i not opened'
      exit_code_is "$dir/run.rc" 0 ;;
    signal-term-after-shutdown)
      # The window closed as usual; the signal raised after the shutdown ended the process.
      has '^e2e-probe: window-title '
      exit_code_is "$dir/run.rc" $((128 + 15)) ;;
    signal-int-after-shutdown)
      has '^e2e-probe: window-title '
      exit_code_is "$dir/run.rc" $((128 + 2)) ;;
    *)
      echo "unknown case $case"
      exit 2 ;;
  esac
  finish "$out"
}

case "${1:-}" in
  run) shift; run "$@" ;;
  check) check "$2" "$3" ;;
  *) echo "usage: $0 run <executable> <work-dir> <run> | check <work-dir> <case>" >&2; exit 2 ;;
esac
