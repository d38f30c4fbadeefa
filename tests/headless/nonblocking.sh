#!/usr/bin/env bash
# The whole executable goes on answering while the programs around it stall:
#   1. an opener that runs the browser in the foreground (xdg-open's generic
#      mode) does not hold up the next query;
#   2. standard error is a pipe nobody reads: 10,000 queries are all answered.
set -u
executable="$(realpath "$1")"
work="$(mktemp -d)"
opener_pid=""
cleanup() {
  [ -n "$opener_pid" ] && kill -9 "$opener_pid" 2>/dev/null
  exec 3>&- 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
run() {
  (cd "$work" && env PATH="$work/bin:$PATH" QUOREL_STEAM_DIR="$work/steam" \
    QUOREL_STEAM_STATS_DELAY_MS=0 timeout 60 "$executable" "$@")
}

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >"$work/opened"
echo \$\$ >"$work/opener.pid"
exec sleep 20
FAKE
chmod +x "$work/bin/xdg-open"

# 1. The opener sleeps far longer than the run may take.
printf '%s\n' 'navigate https://www.example.org/a b;$(id)' 'query StorageGet k' >"$work/links"
start=$(date +%s%N)
run --headless-script="$work/links" >"$work/links.out" 2>"$work/links.err"
status=$?
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
opener_pid=$(cat "$work/opener.pid" 2>/dev/null)
[ "$status" -eq 0 ] || fail "exit status $status with a slow opener"
[ "$elapsed_ms" -lt 5000 ] || fail "the run waited for the opener: ${elapsed_ms} ms"
grep -qxF 'query StorageGet k: failure 1 Empty file or not found' "$work/links.out" ||
  fail "the query after the link was not answered"
grep -qxF 'WinQuorel openUrl success' "$work/links.err" || fail "the link was not opened"
grep -qxF 'https://www.example.org/a b;$(id)' "$work/opened" 2>/dev/null ||
  fail "the opener did not get the address intact"
[ -n "$opener_pid" ] || fail "the opener never ran"

# 2. A pipe that is held open and never read (fd 3 keeps its read end).
for _ in $(seq 10000); do echo 'query StorageGet k'; done >"$work/queries"
mkfifo "$work/stderr"
exec 3<>"$work/stderr"
run --headless-script="$work/queries" >"$work/queries.out" 2>"$work/stderr"
status=$?
exec 3>&-
[ "$status" -eq 0 ] || fail "exit status $status with an unread standard error"
answered=$(grep -cxF 'query StorageGet k: failure 1 Empty file or not found' "$work/queries.out")
[ "$answered" -eq 10000 ] || fail "$answered of 10000 queries answered"
grep -qxF 'script: end' "$work/queries.out" || fail "the script did not end"

[ "$failures" -eq 0 ] && echo "ok: nonblocking"
exit $((failures != 0))
