#!/usr/bin/env bash
# The Linux depot in a clean root: a minimal Debian of this machine's release
# (make-root.sh; no GTK, WebKit, GStreamer or fonts), the depot copied into a
# folder whose path has blanks, run there under a virtual X server of this
# machine whose socket is bound into the root.
#
#   depot-test.sh <depot-dir> <work-dir> <root-dir> [SUITE]
#
# SUITE (make-root.sh's: a codename, or "next") is this machine's release when
# left out; a root of another release that cannot be made skips the test (77).
# QUOREL_DEPOT_PROBE_PROGRAM names the same program built with the test hooks
# (the profile preset's thornvale), which the checks of the running game put in
# the depot's place: the depot's own has no test hooks.
# Checks, each failing with what it saw:
#   - ldd of every ELF file of the depot, inside the root, finds each library
#     in the depot or, for the names of resources/linux/system-libraries.txt,
#     in the root's system;
#   - the depot's program refuses every test hook with one line and goes on;
#   - the game's page loads ("thornvale: ready") and draws (a screenshot that
#     is not blank), in the working directory it was started in;
#   - StorageSet/StorageGet round trip through the local backend, on disk;
#   - an <audio> element reaches canplaythrough for an ogg and an mp3 file;
#   - a link reaches the fake opener (an xdg-open in the root's PATH);
#   - a fault writes a crash report and ends with the fault's exit code.
#
# Runs as root (a private mount namespace, then chroot) or, for a user, in a
# user namespace of its own (unshare -rm).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
depot=$(realpath -m "$1")
work=$(realpath -m "$2")
root=$(realpath -m "$3")
suite=${4:-}

# The game's executable, as the depot's desktop entry names it.
exe=$(sed -n 's/^Exec=//p' "$depot"/*.desktop 2>/dev/null | head -1)
if [[ -z "$exe" || ! -x "$depot/$exe" || ! -x "$depot/bin/$exe" ]]; then
  echo "depot-test: no depot in $depot (scripts/package-linux.sh makes it)"
  exit 1
fi
probe_program=${QUOREL_DEPOT_PROBE_PROGRAM:-}
if [[ ! -x "$probe_program" ]]; then
  echo "depot-test: no program with the test hooks in '$probe_program'" \
    "(cmake --preset profile && cmake --build --preset profile --target thornvale)"
  exit 1
fi
for tool in mmdebstrap Xvfb pulseaudio xdotool import identify unshare chroot patchelf; do
  command -v "$tool" >/dev/null || {
    echo "depot-test: $tool is missing (scripts/setup.sh installs it)"
    exit 1
  }
done
if ! bash "$here/make-root.sh" "$root" $suite; then
  if [[ -n "$suite" ]]; then
    # Another release than this machine's: the package sources may not serve it.
    echo "depot-test: no root of Debian '$suite' could be made from this machine's package sources; skipped"
    exit 77
  fi
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/bin" "$work/home" "$work/cwd" "$work/steam" "$work/steam-crash"
inner=/mnt/work
game_dir="Steam Library/steamapps/common/Thornvale Depot"
mkdir -p "$(dirname "$work/$game_dir")"
cp -a "$depot" "$work/$game_dir.tmp"
mv "$work/$game_dir.tmp" "$work/$game_dir"
game="$inner/$game_dir"
# The fake opener also records the folders it inherited open (the game's own
# descriptors must stay the game's).
cat >"$work/bin/xdg-open" <<'FAKE'
#!/bin/sh
printf '%s\n' "$1" >>/mnt/work/opened.log
for fd in /proc/$$/fd/*; do
  target=$(readlink "$fd") && [ -d "$target" ] && printf '%s\n' "$target" >>/mnt/work/opener-folders.log
done
exit 0
FAKE
chmod +x "$work/bin/xdg-open"
mkdir -p "$root/mnt/work" "$root/tmp/.X11-unix"

# in_root COMMAND...: runs COMMAND inside the root, with the work folder at
# /mnt/work, the X sockets, /dev and /proc bound in, and only the environment
# the game is given on a player's machine (the array root_env).
root_env=()
in_root() {
  local unshare=(unshare --mount --propagation private)
  if [[ "$(id -u)" != 0 ]]; then
    unshare=(unshare --map-root-user --mount --propagation private)
  fi
  "${unshare[@]}" bash -c '
    set -e
    root=$1 work=$2
    shift 2
    mount --rbind /dev "$root/dev"
    mount --rbind /proc "$root/proc"
    mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
    mount --bind "$work" "$root/mnt/work"
    exec chroot "$root" "$@"' in-root "$root" "$work" \
    env -i PATH="$inner/bin:/usr/bin:/bin" HOME="$inner/home" LANG=C.UTF-8 "${root_env[@]}" "$@"
}

# --- ldd inside the root --------------------------------------------------
# shellcheck source=resources/linux/system-libraries.sh
source "$source_dir/resources/linux/system-libraries.sh"
elves=()
while IFS= read -r -d '' file; do
  [[ "$(head -c4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ]] && elves+=("$game${file#"$work/$game_dir"}")
done < <(find "$work/$game_dir" -type f -print0)
((${#elves[@]} > 100)) || fail "only ${#elves[@]} ELF files in the depot"
in_root /bin/sh -c 'for f in "$@"; do echo "== $f"; ldd "$f" 2>&1; done' ldd "${elves[@]}" \
  >"$work/ldd.txt" 2>&1
checked=0
while IFS= read -r line; do
  if [[ "$line" == "== "* ]]; then
    file=${line#== }
    continue
  fi
  if [[ "$line" =~ ^[[:space:]]*([^[:space:]]+)\ =\>\ (.*)$ ]]; then
    name=${BASH_REMATCH[1]}
    path=${BASH_REMATCH[2]% (0x*}
  else
    # The loader and the vDSO ("name (address)"), or a statically linked file.
    [[ "$line" == *"not a dynamic executable"* || "$line" == *"statically linked"* ]] && continue
    name=${line#"${line%%[![:space:]]*}"}
    name=$(basename "${name% (0x*}")
    system_library "$name" || fail "$file: unexpected ldd line: $line"
    continue
  fi
  checked=$((checked + 1))
  if [[ "$path" == "not found" ]]; then
    fail "$file needs $name, which is neither in the depot nor in the root"
  elif [[ "$path" == "$game/"* ]]; then
    :
  elif system_library "$name"; then
    :
  else
    fail "$file takes $name from the system ($path), not from the depot"
  fi
done <"$work/ldd.txt"
((checked > 1000)) || fail "ldd in the root listed only $checked libraries (see $work/ldd.txt)"
echo "ldd: ${#elves[@]} files, $checked libraries resolved"

# --- no test hooks in the depot ------------------------------------------
# Each switch and fault action is refused with one line; the program goes on
# as if it had not been given one: it shows its window, writes no report and
# ends with 0.
printf 'crash\ncrash double-free\ncrash overflow\ncrash overflow-thread\ncrash handled\nthrow\nwindow\n' \
  >"$work/hooks.script"
root_env=(QUOREL_STEAM_DIR="$inner/steam-hooks")
in_root "$game/thornvale" "--headless-script=$inner/hooks.script" --headless-refuse-windows \
  --e2e-probe --e2e-probe-script=/nonexistent --e2e-probe-signal-at-exit=TERM \
  >"$work/hooks.stdout" 2>"$work/hooks.stderr"
hooks_rc=$?
[[ "$hooks_rc" == 0 ]] || fail "the depot's program ended with $hooks_rc when given the test hooks, not 0"
for refused in --e2e-probe --e2e-probe-script --e2e-probe-signal-at-exit --headless-refuse-windows; do
  grep -qxF -- "$refused: test hooks are not built into this program" "$work/hooks.stderr" ||
    fail "the depot's program did not refuse $refused"
done
for refused in crash "crash double-free" "crash overflow" "crash overflow-thread" "crash handled" throw; do
  grep -qxF -- "$refused: test hooks are not built into this program" "$work/hooks.stdout" ||
    fail "the depot's program did not refuse the action $refused"
done
grep -q '^window: browser 1 title=Thornvale ' "$work/hooks.stdout" ||
  fail "the depot's program made no window after refusing the test hooks"
[[ -z "$(find "$work/steam-hooks/dumps" -type f 2>/dev/null)" ]] ||
  fail "the depot's program wrote a crash report when given the test hooks"

# The running game's checks read the probe: the same program with the test hooks
# takes the depot's program's place, with its run path.
shipped="$work/$game_dir/bin/thornvale"
rpath=$(patchelf --print-rpath "$shipped")
cp "$probe_program" "$shipped.probe"
patchelf --force-rpath --set-rpath "$rpath" "$shipped.probe"
mv "$shipped.probe" "$shipped"

# --- the game under the virtual display -----------------------------------
Xvfb -screen 0 1280x800x24 -nolisten tcp -displayfd 3 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null' EXIT
for _ in $(seq 1 300); do
  [[ -s "$work/display" ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display=":$(head -1 "$work/display")"
[[ "$display" != ":" ]] || {
  echo "depot-test: the virtual X server did not start:"
  cat "$work/xvfb.log"
  exit 1
}

# The player's sound server: a PulseAudio of this machine playing into a null
# sink, its socket reached from the root as a player's would be.
mkdir -p "$work/pulse"
cat >"$work/pulse/default.pa" <<PA
load-module module-null-sink sink_name=silent
load-module module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1
PA
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no --disable-shm=yes -F "$work/pulse/default.pa" \
  >"$work/pulse/log" 2>&1 &
pulse=$!
trap 'kill "$xvfb" "$pulse" 2>/dev/null; wait "$xvfb" "$pulse" 2>/dev/null' EXIT
for _ in $(seq 1 300); do
  [[ -S "$work/pulse/native" ]] && break
  kill -0 "$pulse" 2>/dev/null || break
  sleep 0.1
done
[[ -S "$work/pulse/native" ]] || {
  echo "depot-test: the sound server did not start:"
  cat "$work/pulse/log"
  exit 1
}

b64() { base64 -w0 "$here/audio/$1"; }
{
  cat "$source_dir/tests/e2e/game-helpers.probe"
  echo "await e2e.until(() => !e2e.\$('title-screen').hidden); return 'title ' + document.title;"
  echo "await new Promise((ok, no) => window.cefQuery({request: 'StorageSet depotcheck saved in the depot \\u2713', onSuccess: ok, onFailure: (code, text) => no(new Error(code + ' ' + text))})); return 'stored ' + await e2e.stored('depotcheck');"
  for file in chime.ogg:audio/ogg chime.mp3:audio/mpeg; do
    echo "const audio = new Audio(); audio.preload = 'auto'; const result = await new Promise((resolve) => { audio.oncanplaythrough = () => resolve('canplaythrough'); audio.onerror = () => resolve('error ' + (audio.error ? audio.error.code + ' ' + audio.error.message : '?')); audio.src = 'data:${file#*:};base64,$(b64 "${file%%:*}")'; audio.load(); }); return '${file%%:*} ' + result + ' ' + audio.duration.toFixed(1) + ' s';"
  done
  echo "e2e.\$('link-credits').click(); return 'clicked';"
  # The barrier: the window stays up until the test has taken its screenshot and pressed F9.
  echo "await new Promise((resolve) => addEventListener('keydown', (event) => { if (event.key === 'F9') resolve(); })); return 'key';"
  echo "window.close();"
} >"$work/game.probe"
last_before_barrier=$(($(grep -cvE '^[[:space:]]*(#|$)' "$work/game.probe") - 2))

root_env=(DISPLAY="$display" PULSE_SERVER="unix:$inner/pulse/native" QUOREL_STEAM_DIR="$inner/steam" QUOREL_STEAM_STATS_DELAY_MS=0)
in_root timeout 120 /bin/sh -c 'cd "$1" && shift && exec "$@"' start "$inner/cwd" \
  "$game/$exe" "--e2e-probe-script=$inner/game.probe" >"$work/game.stdout" 2>"$work/game.stderr" &
game_pid=$!
reached=0
for _ in $(seq 1 1200); do
  if grep -qE "^e2e-probe: script $last_before_barrier (done|error)" "$work/game.stderr"; then
    reached=1
    break
  fi
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
if ((reached)); then
  # The game's own process (the launcher replaced itself with it) in the root: the oldest one
  # of that command line, since a child the game forks (the link opener's) carries it too
  # until it starts its own program.
  pid=$(pgrep -f -o "^$game/bin/$exe --e2e-probe-script=$inner/game.probe" || true)
  if [[ -n "$pid" ]]; then
    cwd=$(readlink "/proc/$pid/cwd")
    [[ "$cwd" == "$root$inner/cwd" || "$cwd" == "$inner/cwd" || "$cwd" == "$work/cwd" ]] ||
      fail "the game's working directory is $cwd, not the one it was started in ($inner/cwd)"
  else
    fail "no game process found while its window was up"
  fi
  # The page's first frame may reach the screen after its script has run: the
  # window stays up until F9, so look again until it shows (a watchdog of 60 s).
  colours=0
  for _ in $(seq 1 120); do
    import -display "$display" -window root "$work/screenshot.png" 2>>"$work/import.log" &&
      colours=$(identify -format '%k' "$work/screenshot.png" 2>/dev/null || echo 0)
    ((colours > 16)) && break
    sleep 0.5
  done
  ((colours > 16)) || fail "the screenshot is blank ($colours colours): $work/screenshot.png"
  # No window manager: the key goes to the window under the pointer, the game's.
  DISPLAY="$display" xdotool mousemove --sync 640 400 key F9 >>"$work/xdotool.log" 2>&1 ||
    fail "could not press F9 in the game window"
else
  fail "the probe did not reach line $last_before_barrier"
fi
wait "$game_pid"
game_rc=$?
out=$work/game.stderr
[[ "$game_rc" == 0 ]] || fail "the game ended with $game_rc, not 0"
has() { grep -qE -- "$1" "$out" || fail "no line matching: $1"; }
has '^console: thornvale: ready '
has '^e2e-probe: script [0-9]+ done title Thornvale$'
has '^e2e-probe: script [0-9]+ done stored saved in the depot ✓$'
has '^e2e-probe: script [0-9]+ done chime\.ogg canplaythrough 0\.4 s$'
has '^e2e-probe: script [0-9]+ done chime\.mp3 canplaythrough 0\.[45] s$'
has '^e2e-probe: script [0-9]+ done clicked$'
has '^WinQuorel openUrl success$'
grep -qxF 'https://www.example.org/thornvale-credits' "$work/opened.log" 2>/dev/null ||
  fail "the fake opener was not asked for the credits link ($(cat "$work/opened.log" 2>/dev/null))"
if grep -q webkit2gtk "$work/opener-folders.log" 2>/dev/null; then
  fail "the opener inherited the engine's helper folder: $(cat "$work/opener-folders.log")"
fi
grep -rqF 'saved in the depot' "$work/steam/cloud" 2>/dev/null ||
  fail "the local cloud in $work/steam/cloud does not hold the stored value"
if grep -qE '^e2e-probe: script [0-9]+ error' "$out"; then
  fail "a probe line failed: $(grep -E '^e2e-probe: script [0-9]+ error' "$out")"
fi

# --- a fault --------------------------------------------------------------
printf 'query StorageSet beforecrash kept\ncrash\n' >"$work/crash.script"
root_env=(QUOREL_STEAM_DIR="$inner/steam-crash")
in_root /bin/sh -c 'cd "$1" && shift && exec "$@"' start "$inner/cwd" \
  "$game/$exe" "--headless-script=$inner/crash.script" \
  >"$work/crash.stdout" 2>"$work/crash.stderr"
crash_rc=$?
[[ "$crash_rc" == 255 ]] || fail "the fault ended the game with $crash_rc, not 255"
dumps=$(find "$work/steam-crash/dumps" -type f 2>/dev/null | wc -l)
((dumps == 1)) || fail "$dumps crash reports in $work/steam-crash/dumps, not 1"

if ((failures > 0)); then
  for file in hooks.stdout hooks.stderr game.stdout game.stderr crash.stdout crash.stderr; do
    echo "--- $file ---"
    cut -c1-400 "$work/$file"
  done
  exit 1
fi
echo "depot-test: every check passed"
