#!/usr/bin/env bash
# End-to-end driver for the windowed engine.
#
#   run_e2e.sh run <executable> <work-dir> [switch...]
#     Runs the executable once under a virtual X server with the runtime's
#     test probe (and the switches given), in a fresh home folder, and keeps
#     its output and exit code in <work-dir>.
#   run_e2e.sh check <work-dir> <case>
#     Checks the recorded run for one behaviour (see the cases below).
set -u

run() {
  local exe=$1 dir=$2
  shift 2
  rm -rf "$dir" && mkdir -p "$dir/home"
  local rc=0
  HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" QUOREL_STEAM_DIR="$dir/home/steam" \
    timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$exe" --e2e-probe "$@" \
    >"$dir/stdout" 2>"$dir/stderr" || rc=$?
  echo "$rc" >"$dir/rc"
  cat "$dir/stdout" "$dir/stderr" >"$dir/output"
  echo "exit code $rc; output:"
  cat "$dir/output"
  # The run itself only has to produce a record; the checks judge it.
  [[ -s "$dir/output" ]]
}

failures=0
has() {
  if grep -qE -- "$1" "$out"; then return 0; fi
  echo "missing line matching: $1"
  failures=$((failures + 1))
}
lacks() {
  if ! grep -qE -- "$1" "$out"; then return 0; fi
  echo "unexpected line matching: $1"
  grep -E -- "$1" "$out"
  failures=$((failures + 1))
}

check() {
  local dir=$1 case=$2
  out="$dir/output"
  if [[ ! -f "$out" || ! -f "$dir/rc" ]]; then
    echo "no recorded run in $dir"
    exit 1
  fi
  case "$case" in
    start-page)
      has '^e2e-probe: load-end 200 client://myapp/index\.html$'
      lacks '^e2e-probe: load-error .* client://myapp/' ;;
    style-sheet)
      has '^console: e2e: css ok ' ;;
    script)
      has '^console: e2e: script ok \(client://myapp/js/e2e\.js:[0-9]+\)$' ;;
    console-levels)
      has '^console warn: e2e: level warn \(client://myapp/js/e2e\.js:[0-9]+\)$'
      has '^console error: e2e: level error \(client://myapp/js/e2e\.js:[0-9]+\)$' ;;
    not-found-line)
      has '^console: e2e: missing answered 404 '
      has '^WinQuorel Create not found: missing\.html$' ;;
    scene-file)
      # The type must reach fetch() at all; which type the archive gives is its own matter.
      has '^console: e2e: fetch ok 200 [a-z]+/[-+.a-z0-9]+ The Gate at Dusk '
      has '^console: e2e: xhr ok 200 The Gate at Dusk ' ;;
    functions-in-every-frame)
      has '^console: e2e: main cefQuery function function '
      has '^console: e2e: frame cefQuery function function \(client://myapp/frame\.html:'
      has '^console: e2e: popup opened, opener set, cefQuery function ' ;;
    query-round-trip)
      has '^console: e2e: query id number '
      has '^console: e2e: unknown query failure -1 "The query has been canceled" '
      has '^console: e2e: storage set success "" '
      has '^console: e2e: storage get success "tést value" ' ;;
    no-context-menu)
      has '^console: e2e: contextmenu event '
      has '^e2e-probe: context-menu none$'
      lacks '^e2e-probe: context-menu items' ;;
    error-page)
      has '^e2e-probe: load-error -302 client://myappx/missing\.html$'
      has '^e2e-probe: page-text Failed to load URL client://myappx/missing\.html with error net::ERR_UNKNOWN_URL_SCHEME \(-302\)\.$'
      has '^console: e2e: popup closed '
      # A failed load ends in its error, not also in a load end of the page before it.
      local ends
      ends=$(grep -c '^e2e-probe: load-end [0-9]* client://myapp/popup\.html$' "$out")
      if [[ "$ends" != 1 ]]; then
        echo "popup.html reported $ends load ends, expected 1"
        failures=$((failures + 1))
      fi ;;
    window-icon)
      has '^e2e-probe: window-icon [1-9][0-9]* images$' ;;
    window-title)
      has '^e2e-probe: window-title Thornvale$'
      lacks '^e2e-probe: window-title .*Changed' ;;
    page-errors)
      lacks 'Uncaught'
      lacks 'e2e: .*(failed|wrong|blocked)' ;;
    window-close-exits)
      has '^console: e2e: done '
      local rc
      rc=$(cat "$dir/rc")
      if [[ "$rc" != 0 ]]; then
        echo "exit code $rc, expected 0 after window.close()"
        failures=$((failures + 1))
      fi ;;
    *)
      echo "unknown case $case"
      exit 2 ;;
  esac
  if ((failures > 0)); then
    echo "--- recorded output ---"
    cat "$out"
    exit 1
  fi
}

case "${1:-}" in
  run) shift; run "$@" ;;
  check) check "$2" "$3" ;;
  *) echo "usage: $0 run <executable> <work-dir> | check <work-dir> <case>" >&2; exit 2 ;;
esac
