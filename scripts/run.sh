#!/usr/bin/env bash
# Sets everything up, builds and opens the game window. Without a display the
# game runs under a virtual one: once its page has loaded a screenshot is
# saved, its path printed, and the run ends.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
# shellcheck source=/dev/null
source build/release/quorel-game.env
cmake --build --preset release --target "$game_target"
game="$PWD/build/release/$game_executable"

if [ -n "${DISPLAY:-}" ]; then
  exec "$game" "$@"
fi

shot="$PWD/build/$game_executable-screenshot.png"
log="$PWD/build/$game_executable-run.log"
rm -f "$shot"
cat >"$PWD/build/virtual-run.sh" <<INNER
#!/usr/bin/env bash
set -u
"$game" "\$@" >"$log" 2>&1 &
pid=\$!
for _ in \$(seq 1 300); do
  grep -q "thornvale: ready" "$log" 2>/dev/null && break
  kill -0 \$pid 2>/dev/null || break
  sleep 0.1
done
# The first frame can come a while after the page is ready on a busy machine: take the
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
