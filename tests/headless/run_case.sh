#!/usr/bin/env bash
# Runs the executable on the headless engine with the scripts of one case
# file and checks what it printed and how it ended.
#
# A case file holds one or more runs, each introduced by "run"; all runs of a
# case share one temporary folder (the local Steam backend's root, a fake
# xdg-open on PATH that logs what it is asked to open). Inside a run:
#   args WORDS        extra command-line words
#   env NAME=VALUE    extra environment
#   make PATH [TEXT]  before the run, PATH under the temporary folder holds TEXT
#                     and a line feed (no TEXT: an empty file); its folders are made
#   script            the following lines, up to "expect", are the page script
#   expect            the following lines are checks:
#     exit N            the exit status
#     out TEXT          standard output has a line equal to TEXT (in order)
#     outstart TEXT     standard output has a line that begins with TEXT (in order)
#     err TEXT          standard error has a line equal to TEXT (in order)
#     answer TEXT       the same, in order among the answer checks only: the link
#                       opener's thread writes its answers in their own order,
#                       between the lines of the UI thread
#     noerr TEXT        no line of standard error contains TEXT
#     opened TEXT       the fake xdg-open (or, under Wine, the registered handler)
#                       was asked to open exactly TEXT; awaited, as the handler
#                       may write after the executable has ended
#     notopened TEXT    it was never asked to open TEXT
#     file PATH         PATH (under the temporary folder) exists
#     nofile PATH       it does not
#     bytes PATH TEXT   PATH holds exactly the bytes of TEXT (printf's escapes)
#     dumps N           the local backend's dumps/ folder holds N reports
#     outhas TEXT       standard output has a line containing TEXT
#     errhas TEXT       standard error has a line containing TEXT
#     dumphas TEXT      a report in dumps/ contains the bytes TEXT
#
# QUOREL_CASE_LAUNCHER (a command that runs the executable, such as Wine) and
# QUOREL_CASE_STDERR_FILTER (a command standard error is read through before
# the checks, such as one that turns Wine's debug channel into debugger lines)
# serve the Windows build.
set -u
executable="$(realpath "$1")"
case_file="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >>"$work/opened.log"
exit 0
FAKE
chmod +x "$work/bin/xdg-open"

failures=0
fail() {
  echo "FAIL ($(basename "$case_file") run $run): $*"
  failures=$((failures + 1))
}

# Checks that the lines given on stdin appear in `file` in this order.
in_order() {
  local file="$1" wanted="$2" key="$3" start_var="$4" prefix="${5:-0}"
  local start="${!start_var}"
  local found
  found=$(awk -v want="$wanted" -v start="$start" -v prefix="$prefix" \
    'NR > start && ($0 == want || (prefix && index($0, want) == 1)) { print NR; exit }' "$file")
  if [ -z "$found" ]; then
    fail "$key line not found after line $start: $wanted"
    return
  fi
  printf -v "$start_var" '%s' "$found"
}

# Waits for the fake opener's line TEXT, at most 20 s: on Windows the shell starts the
# registered handler and returns, so the handler may write after the executable has ended.
await_opened() {
  local tries=0
  until grep -qxF -- "$1" "$work/opened.log" 2>/dev/null; do
    [ "$tries" -ge 200 ] && return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}

run_one() {
  local out="$work/out.$run" err="$work/err.$run"
  local made
  for made in "${make_lines[@]}"; do
    local path="${made%% *}"
    mkdir -p "$work/$(dirname "$path")"
    if [ "$path" = "$made" ]; then : >"$work/$path"; else printf '%s\n' "${made#* }" >"$work/$path"; fi
  done
  printf '%s\n' "${script_lines[@]}" >"$work/script.$run"
  (
    cd "$work" || exit 99
    env PATH="$work/bin:$PATH" QUOREL_STEAM_DIR="$work/steam" QUOREL_STEAM_STATS_DELAY_MS=0 \
      "${env_lines[@]}" timeout 60 ${QUOREL_CASE_LAUNCHER:-} "$executable" \
      "--headless-script=$work/script.$run" "${arg_words[@]}" >"$out" 2>"$err"
  )
  local status=$?
  # A Windows program writes its lines ending in CR LF.
  if [ -n "${QUOREL_CASE_LAUNCHER:-}" ]; then sed -i 's/\r$//' "$out" "$err"; fi
  if [ -n "${QUOREL_CASE_STDERR_FILTER:-}" ]; then
    $QUOREL_CASE_STDERR_FILTER <"$err" >"$err.filtered" && mv "$err.filtered" "$err"
  fi
  local out_at=0 err_at=0 answer_at=0
  for check in "${expect_lines[@]}"; do
    local key="${check%% *}" value="${check#* }"
    case "$key" in
      exit) [ "$status" -eq "$value" ] || fail "exit status $status, expected $value" ;;
      out) in_order "$out" "$value" out out_at ;;
      outstart) in_order "$out" "$value" out out_at 1 ;;
      err) in_order "$err" "$value" err err_at ;;
      answer) in_order "$err" "$value" answer answer_at ;;
      noerr) ! grep -qF -- "$value" "$err" || fail "standard error holds: $value" ;;
      opened) await_opened "$value" || fail "not opened: $value" ;;
      notopened) ! grep -qxF -- "$value" "$work/opened.log" 2>/dev/null || fail "opened: $value" ;;
      file) [ -e "$work/$value" ] || fail "missing file $value" ;;
      nofile) [ ! -e "$work/$value" ] || fail "unexpected file $value" ;;
      bytes)
        local path="${value%% *}" wanted="${value#* }"
        # shellcheck disable=SC2059
        cmp -s "$work/$path" <(printf "$wanted") || fail "$path does not hold: $wanted"
        ;;
      dumps)
        local count
        count=$(find "$work/steam/dumps" -type f 2>/dev/null | wc -l)
        [ "$count" -eq "$value" ] || fail "$count dumps, expected $value"
        ;;
      outhas) grep -qF -- "$value" "$out" || fail "no output line holds: $value" ;;
      errhas) grep -qF -- "$value" "$err" || fail "no standard error line holds: $value" ;;
      dumphas)
        grep -rqaF -- "$value" "$work/steam/dumps" 2>/dev/null || fail "no report holds: $value" ;;
      *) fail "unknown check $key" ;;
    esac
  done
  if [ "$failures" -ne 0 ]; then
    echo "--- standard output"; cat "$out"
    echo "--- standard error"; cat "$err"
  fi
}

run=0
section=""
script_lines=() expect_lines=() arg_words=() env_lines=() make_lines=()
while IFS= read -r line || [ -n "$line" ]; do
  if [ "$section" != "script" ]; then
    [[ -z "${line// /}" || "$line" == \#* ]] && continue
  fi
  case "$line" in
    run)
      [ "$run" -gt 0 ] && run_one
      run=$((run + 1)); section=""
      script_lines=() expect_lines=() arg_words=() env_lines=() make_lines=()
      continue ;;
    script) section=script; continue ;;
    expect) section=expect; continue ;;
  esac
  case "$section" in
    script) script_lines+=("$line") ;;
    expect) expect_lines+=("$line") ;;
    *)
      case "$line" in
        args\ *) read -r -a words <<<"${line#args }"; arg_words+=("${words[@]}") ;;
        args) arg_words+=("") ;;
        env\ *) env_lines+=("${line#env }") ;;
        make\ *) make_lines+=("${line#make }") ;;
      esac ;;
  esac
done <"$case_file"
[ "$run" -gt 0 ] && run_one

[ "$failures" -eq 0 ] && echo "ok: $(basename "$case_file")"
exit $((failures != 0))
