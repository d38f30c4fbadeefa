# shellcheck shell=bash
# Pieces the whole-program benchmark scripts share; sourced, not run.

# Builds the raw WebKitGTK program (bench/raw/RawWebKit.c) into $2, from the tree at $1.
bench_build_raw() {
  # shellcheck disable=SC2046
  cc -O2 -Wall -Wextra -Werror -o "$2" "$1/bench/raw/RawWebKit.c" \
    $(pkg-config --cflags --libs webkit2gtk-4.1)
}

# bench_prepare_e2e ROOT BUILD: what the scripts that drive the test build against the raw program
# share: the profile preset configured in BUILD and its thornvale_e2e built; a work folder ($work,
# removed when the script exits) with $work/home for the programs' HOME; the raw WebKitGTK
# program built from ROOT as $raw.
bench_prepare_e2e() {
  cmake --preset profile -B "$2" -S "$1" >/dev/null
  cmake --build "$2" --target thornvale_e2e -j2 >/dev/null
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/home"
  raw="$work/RawWebKit"
  bench_build_raw "$1" "$raw"
}

# bench_game_folder DIR PAGE: a game folder DIR for the program (--game-folder=DIR) whose start
# page is a copy of PAGE (a page of bench/queries/raw/ or one made like them), with the program's
# post.js, which makes each of the page's round trips a query.
bench_game_folder() {
  mkdir -p "$1"
  cp "$2" "$1/index.html"
  cp "$(dirname "${BASH_SOURCE[0]}")/queries/program/post.js" "$1/"
}

# bench_round_trip_pages LABEL REQUEST COUNT [WARM-UP]: in $work/pages (beside a copy of
# queries/raw/post.js), the page LABEL.COUNT.html that stores a 64 B value under bench-key, makes
# WARM-UP round trips of REQUEST (default none) and rests 0.3 s after them, then makes COUNT and
# closes: the raw program's page, and the program's game folder $work/game-LABEL.COUNT with the
# same page as its start page.
bench_round_trip_pages() {
  local label=$1 request=$2 count=$3 warmup=${4:-0} rest=""
  if ((warmup > 0)); then
    rest="for (let i = 0; i < $warmup; i++) await post('$request');
  await new Promise((resolve) => setTimeout(resolve, 300));"
  fi
  mkdir -p "$work/pages"
  cp "$(dirname "${BASH_SOURCE[0]}")/queries/raw/post.js" "$work/pages/"
  cat >"$work/pages/$label.$count.html" <<PAGE
<!DOCTYPE html>
<html><head><meta charset="utf-8"><script src="post.js"></script></head><body><script>
(async function () {
  await post('StorageSet bench-key ' + 'v'.repeat(64));
  $rest
  for (let i = 0; i < $count; i++) await post('$request');
  window.close();
})();
</script></body></html>
PAGE
  bench_game_folder "$work/game-$label.$count" "$work/pages/$label.$count.html"
}

# The command the runs below go through, inside the virtual display (a profiler, say, ending in
# "--"); none when empty.
bench_wrap=()

# bench_run_program EXECUTABLE FOLDER ERR [VARIABLE=VALUE...]: one run of the program on the game
# folder FOLDER under a virtual display, the local Steam backend in a fresh $work/steam, with the
# variables given; its standard output dropped, its standard error in the file ERR (the diagnostic
# lines, one per query, go to a file, as a launcher that keeps them would).
bench_run_program() {
  local executable=$1 folder=$2 err=$3
  shift 3
  rm -rf "$work/steam"
  env "$@" HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
    QUOREL_STEAM_STATS_DELAY_MS=0 timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" \
    "${bench_wrap[@]}" "$executable" "--game-folder=$folder" >/dev/null 2>"$err" || true
}

# bench_run_raw VARIANT PAGE ERR [VARIABLE=VALUE...]: one run of the raw program ($raw) on PAGE
# (a page of bench/queries/raw/, or a path to a page of another folder), posting from the page's
# world ("raw") or relayed through an isolated world ("world"), its storage a fresh
# $work/raw-storage, with the variables given; its standard error in the file ERR.
bench_run_raw() {
  local variant=$1 page=$2 err=$3 options=() folder
  folder="$(dirname "${BASH_SOURCE[0]}")/queries/raw"
  shift 3
  if [[ $page == */* ]]; then
    folder=${page%/*}
    page=${page##*/}
  fi
  if [[ $variant == world ]]; then
    options=(--world quorel-raw-relay)
    page+="?relay"
  fi
  rm -rf "$work/raw-storage"
  mkdir -p "$work/raw-storage"
  env "$@" HOME="$work/home" timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" \
    "${bench_wrap[@]}" "$raw" "${options[@]}" "$folder" "$page" "$work/raw-storage" \
    >/dev/null 2>"$err" || true
}

# The median of the numbers on standard input, one a line ("nan" for none).
median() {
  sort -g | awk '{v[NR] = $1} END {if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Every process below pid, pid included.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

# "<Pss KiB> <private KiB>" summed over the process tree of pid.
tree_memory() {
  local pss=0 private=0 p a b c
  for p in $(tree "$1"); do
    read -r a b c < <(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {q += $2}
      END {print p + 0, q + 0, 0}' /proc/"$p"/smaps_rollup 2>/dev/null || echo "0 0 0")
    pss=$((pss + a)) private=$((private + b))
  done
  echo "$pss $private"
}

# The clock: microseconds since the epoch from bash's own EPOCHREALTIME, so that reading it
# starts no process (a `date` would take a fork and an exec, a millisecond or more).
clock_us() { printf -v "$1" '%s' "${EPOCHREALTIME/[.,]/}"; }

# bench_start NAME COMMAND...: starts COMMAND with its standard output dropped and its
# standard error on a pipe that this shell reads (bench_await) or drains to $work/NAME.err
# (bench_drain). Sets $pid (the program's own: COMMAND is exec'd), $t0 (the clock just before
# the fork) and $err_fd (the pipe's read end).
bench_start() {
  local name=$1
  shift
  rm -f "$work/$name.fifo" "$work/$name.err"
  mkfifo "$work/$name.fifo"
  clock_us t0
  "$@" >/dev/null 2>"$work/$name.fifo" &
  pid=$!
  exec {err_fd}<"$work/$name.fifo"
  drain=""
}

# bench_await NAME TEXT: blocks on the program's standard error until a line holding TEXT
# arrives and sets $elapsed_us from $t0 to its arrival; the lines read go to $work/NAME.err.
# Fails when the program closes its standard error first or no line comes for 20 s. Call
# again for a later line; bench_drain when no more are awaited.
bench_await() {
  local name=$1 text=$2 line now
  while IFS= read -r -t 20 -u "$err_fd" line; do
    if [[ $line == *"$text"* ]]; then
      clock_us now
      printf '%s\n' "$line" >>"$work/$name.err"
      elapsed_us=$((now - t0))
      return 0
    fi
    printf '%s\n' "$line" >>"$work/$name.err"
  done
  return 1
}

# bench_drain NAME: the rest of the program's standard error goes on to $work/NAME.err (so the
# program never waits on a full pipe), in the background.
bench_drain() {
  [[ -n "$drain" ]] && return 0
  cat <&"$err_fd" >>"$work/$1.err" &
  drain=$!
  exec {err_fd}<&-
}

# bench_wait_exit NAME: waits for the program to end by itself, at most 20 s, with a real wait
# on the process; sets $elapsed_us from $t0 to its end. Fails when it had to be ended.
bench_wait_exit() {
  local name=$1 sleeper ended="" now
  bench_drain "$name"
  sleep 20 &
  sleeper=$!
  wait -n -p ended "$pid" "$sleeper" || true
  clock_us now
  if [[ "$ended" == "$sleeper" ]]; then
    bench_stop "$name"
    return 1
  fi
  kill "$sleeper" 2>/dev/null || true
  wait "$sleeper" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
  elapsed_us=$((now - t0))
}

# bench_stop: ends the program started last (and its standard error's reader) and waits.
bench_stop() {
  bench_drain "${1:-stopped}"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wait "$drain" 2>/dev/null || true
}

# One figure of two programs: LABEL, the medians of $work/FIRST.FILE and $work/SECOND.FILE
# divided by SCALE, the UNIT, and their ratio.
report_pair() {
  local label=$1 first=$2 second=$3 file=$4 unit=$5 scale=$6 a b
  a=$(median <"$work/$first.$file")
  b=$(median <"$work/$second.$file")
  awk -v l="$label" -v a="$a" -v b="$b" -v u="$unit" -v k="$scale" 'BEGIN {
    printf "%-34s %10.1f %s %10.1f %s %7.2fx\n", l, a / k, u, b / k, u, (b > 0 ? a / b : 0) }'
}

# Debian's Chromium, the browser baseline: installed with apt-get when missing (the benchmark
# machines run as root). Prints its path; fails when it cannot be had.
ensure_chromium() {
  if ! command -v chromium >/dev/null; then
    echo "bench: installing Debian's chromium package" >&2
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq chromium; } \
      >&2 || return 1
  fi
  command -v chromium
}
