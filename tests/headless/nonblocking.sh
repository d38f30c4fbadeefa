#!/usr/bin/env bash
# The whole executable goes on answering while the programs around it stall:
#   1. an opener that runs the browser in the foreground (xdg-open's generic
#      mode) does not hold up the next query, nor the end of the program: the
#      opener goes on only after the program has ended;
#   2. standard error is a pipe nobody reads: 10,000 queries are all answered;
#   3. a page that opens outside addresses by script, 100 times over, reaches
#      the opener about once a second; every address still gets its answer.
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
mkfifo "$work/gate"
cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >"$work/opened"
echo \$\$ >"$work/opener.pid"
read -r line <"$work/gate"
: >"$work/opener.done"
FAKE
chmod +x "$work/bin/xdg-open"

# 1. The opener waits at its gate, which opens only once the program has ended.
printf '%s\n' 'navigate https://www.example.org/a b;$(id)' 'query StorageGet k' >"$work/links"
run --headless-script="$work/links" >"$work/links.out" 2>"$work/links.err"
status=$?
[ ! -e "$work/opener.done" ] || fail "the opener went on before the program ended"
# The opener runs on its own: wait (boundedly) until it has written down who it is.
for _ in $(seq 600); do [ -s "$work/opener.pid" ] && break; sleep 0.1; done
opener_pid=$(cat "$work/opener.pid" 2>/dev/null)
[ "$status" -eq 0 ] || fail "exit status $status with a slow opener"
grep -qxF 'query StorageGet k: failure 1 Empty file or not found' "$work/links.out" ||
  fail "the query after the link was not answered"
grep -qxF 'WinQuorel openUrl success' "$work/links.err" || fail "the link was not opened"
grep -qxF 'https://www.example.org/a b;$(id)' "$work/opened" 2>/dev/null ||
  fail "the opener did not get the address intact"
if [ -n "$opener_pid" ]; then
  # The gate: the opener (left to run on its own) reads it and ends.
  timeout 60 sh -c 'echo go >"$1"' sh "$work/gate" || fail "the opener never reached its gate"
  opener_pid=""
else
  fail "the opener never ran"
fi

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

# 3. 100 navigations by the page's script, none from the user.
cat >"$work/bin/xdg-open" <<FAKE
#!/bin/sh
printf '%s\n' "\$1" >>"$work/flood.opened"
FAKE
for i in $(seq 100); do echo "assign https://www.example.org/flood/$i"; done >"$work/flood"
run --headless-script="$work/flood" >"$work/flood.out" 2>"$work/flood.err"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after the flood"
cancelled=$(grep -c '^assign https://www.example.org/flood/[0-9]*: cancelled$' "$work/flood.out")
[ "$cancelled" -eq 100 ] || fail "$cancelled of 100 navigations stayed in the game"
opened=$(cat "$work/flood.opened" 2>/dev/null | wc -l)
successes=$(grep -cxF 'WinQuorel openUrl success' "$work/flood.err")
refused=$(grep -cxF 'WinQuorel openUrl error: 5' "$work/flood.err")
head -n 1 "$work/flood.opened" 2>/dev/null | grep -qxF 'https://www.example.org/flood/1' ||
  fail "the first navigation was not opened"
# At most one a second: the run takes far less than the 50 s this would need.
[ "$opened" -lt 50 ] || fail "the opener was started $opened times for 100 scripted navigations"
[ "$successes" -eq "$opened" ] || fail "$successes success lines for $opened opened"
[ $((successes + refused)) -eq 100 ] || fail "$successes + $refused answers for 100 navigations"

[ "$failures" -eq 0 ] && echo "ok: nonblocking"
exit $((failures != 0))
