# shellcheck shell=bash
# Shared by the end-to-end drivers: one windowed run under a virtual X server,
# and the line checks of a recorded run. Sourced, never run.

# launch <work-dir> <label> <executable> [ARG...]
# Runs the executable once in <work-dir> (its home, Steam folder and a fake
# xdg-open that records each address it gets in <work-dir>/opened.log) and
# keeps <label>.out (standard output then standard error) and <label>.rc.
# Extra environment comes from the array launch_env (NAME=VALUE words).
launch_env=()
launch() {
  local dir=$1 label=$2 exe=$3
  shift 3
  mkdir -p "$dir/home" "$dir/bin"
  if [[ ! -x "$dir/bin/xdg-open" ]]; then
    cat >"$dir/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >>"$dir/opened.log"
exit 0
FAKE
    chmod +x "$dir/bin/xdg-open"
  fi
  local rc=0
  env PATH="$dir/bin:$PATH" HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" \
    QUOREL_STEAM_DIR="$dir/steam" QUOREL_STEAM_STATS_DELAY_MS=0 "${launch_env[@]}" \
    timeout 90 xvfb-run -a -s "-screen 0 1280x800x24" "$exe" "$@" \
    >"$dir/$label.stdout" 2>"$dir/$label.stderr" || rc=$?
  echo "$rc" >"$dir/$label.rc"
  cat "$dir/$label.stdout" "$dir/$label.stderr" >"$dir/$label.out"
  echo "exit code $rc; output:"
  # Lines are cut for the test log only; a diagnostic line may hold a whole save.
  cut -c1-2000 "$dir/$label.out"
  # The run only has to leave a record; the checks judge it.
  [[ -s "$dir/$label.out" ]]
}

# Under AddressSanitizer: leak reports with whole stacks (the slow unwinder), so that a
# suppression can name the system library's own function rather than only its module. Words for
# launch_env; none in other builds.
full_leak_stacks() {
  [[ -n "${ASAN_OPTIONS:-}" ]] && echo "ASAN_OPTIONS=$ASAN_OPTIONS:fast_unwind_on_malloc=0"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# has / lacks PATTERN [FILE]: an extended regular expression over whole lines
# of FILE (default: $out).
has() {
  grep -qE -- "$1" "${2:-$out}" 2>/dev/null || fail "no line matching: $1 (in ${2:-$out})"
}
lacks() {
  if grep -qE -- "$1" "${2:-$out}" 2>/dev/null; then
    fail "unexpected line matching: $1 (in ${2:-$out})"
    grep -E -- "$1" "${2:-$out}"
  fi
}
# Exactly TEXT, as a whole line of FILE.
has_line() {
  grep -qxF -- "$1" "${2:-$out}" 2>/dev/null || fail "no line: $1 (in ${2:-$out})"
}
exit_code_is() {
  local rc
  rc=$(cat "$1" 2>/dev/null)
  [[ "$rc" == "$2" ]] || fail "exit code ${rc:-missing}, expected $2"
}
recorded() {
  for file in "$@"; do
    if [[ ! -f "$file" ]]; then
      echo "no recorded run: $file is missing"
      exit 1
    fi
  done
}
finish() {
  if ((failures > 0)); then
    for file in "$@"; do
      echo "--- $file ---"
      cat "$file" 2>/dev/null
    done
    exit 1
  fi
}
