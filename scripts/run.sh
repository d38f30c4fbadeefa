#!/usr/bin/env bash
# Sets everything up, builds and opens the game window. Without a display the
# game runs under a virtual one: once its page has drawn a screenshot is
# saved, its path printed, and the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target thornvale
game="$PWD/build/release/thornvale"

if [ -n "${DISPLAY:-}" ]; then
  exec "$game" "$@"
fi

# Every game's first request is its start page (index.html, or the entry --url
# names), and the program writes each served entry's name on a line of its own.
start_entry=index.html
for arg in "$@"; do
  case "$arg" in
    --url=client://myapp/*)
      start_entry="${arg#--url=client://myapp/}"
      start_entry="${start_entry%%[?#]*}"
      ;;
  esac
done

shot="$PWD/build/thornvale-screenshot.png"
log="$PWD/build/thornvale-run.log"
rm -f "$shot"
cat >"$PWD/build/virtual-run.sh" <<INNER
#!/usr/bin/env bash
set -u
"$game" "\$@" >"$log" 2>&1 &
pid=\$!
start_entry=$(printf %q "$start_entry")
for _ in \$(seq 1 300); do
  grep -qxF -- "\$start_entry" "$log" 2>/dev/null && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
# The first frame comes a while after the start page is served (later on a busy machine): take the
# picture again until it shows more than one colour (10 s at most).
for _ in \$(seq 1 10); do
  sleep 1
  import -window root "$shot"
  [ "\$(identify -format %k "$shot" 2>/dev/null)" -gt 1 ] 2>/dev/null && break
done
kill -TERM \$pid 2>/dev/null
wait \$pid
INNER
xvfb-run -a -s "-screen 0 1280x800x24" bash "$PWD/build/virtual-run.sh" "$@" || true
if [ -s "$shot" ]; then
  echo "No display here: the game ran on a virtual display. Screenshot: $shot"
else
  echo "No display here, and no screenshot could be taken; the game's output is in $log" >&2
fi
echo "With a display, run: ./scripts/run.sh (or $game)"
