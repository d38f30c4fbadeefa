#!/usr/bin/env bash
# The Linux depot against the same build on this machine's own WebKitGTK, in one run:
#   size:   the depot on disk (du) and as a zstd tarball (tar --zstd, the default level);
#   start:  process start -> the page's first script (bench/page's line);
#   memory: the private memory (Private_Clean+Private_Dirty) and Pss of the whole process tree,
#           WebKit's helpers included, SETTLE seconds after the first script (default 2).
# Both programs are the benchmark build of the program (thornvale_bench, bench/page as its
# archive): once as it was built, once inside a copy of the depot in place of bin/thornvale,
# started through the depot's launcher. Runs alternate, RUNS of each (default 7), after one
# unmeasured start of each (the depot's GStreamer registry and font cache are made then).
#
#   bench/depot-bench.sh [BUILD-DIR] [DEPOT-DIR]   (default build/release, build/linux-depot)
# Runs under xvfb-run when there is no DISPLAY; make the depot first (scripts/package-linux.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$root/bench/lib.sh"
build="${1:-$root/build/release}"
depot="${2:-$root/build/linux-depot}"
runs="${RUNS:-7}"
settle="${SETTLE:-2}"

if [[ -z "${DISPLAY:-}" && -z "${DEPOT_BENCH_UNDER_XVFB:-}" ]]; then
  DEPOT_BENCH_UNDER_XVFB=1 exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
fi
if [[ ! -x "$depot/thornvale" ]]; then
  echo "depot-bench: no depot in $depot (scripts/package-linux.sh makes it)" >&2
  exit 1
fi

cmake --preset release -B "$build" -S "$root" >/dev/null
cmake --build "$build" --target thornvale_bench -j2 >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
system_program="$build/bench/thornvale_bench"
cp -a "$depot" "$work/depot"
cp "$system_program" "$work/depot/bin/thornvale"
patchelf --force-rpath --set-rpath '$ORIGIN/../lib' "$work/depot/bin/thornvale"
mkdir -p "$work/home"

disk_kib=$(du -sk "$depot" | cut -f1)
tar_bytes=$(tar -C "$(dirname "$depot")" --zstd -cf - "$(basename "$depot")" | wc -c)

launch() {
  local name=$1 exe=$system_program
  rm -rf "$work/steam"
  [[ $name == depot ]] && exe="$work/depot/thornvale"
  bench_start "$name" env HOME="$work/home" QUOREL_STEAM=local QUOREL_STEAM_DIR="$work/steam" \
    "$exe" "--url=client://myapp/index.html"
}

for name in depot system; do
  launch "$name"
  bench_await "$name" bench-first-script ||
    echo "depot-bench: $name: no first script on the first start" >&2
  bench_stop "$name"
done
for run in $(seq "$runs"); do
  for name in depot system; do
    launch "$name"
    if bench_await "$name" bench-first-script; then
      bench_drain "$name"
      echo "$elapsed_us" >>"$work/$name.start"
      sleep "$settle"
      read -r pss private < <(tree_memory "$pid")
      echo "$pss" >>"$work/$name.pss"
      echo "$private" >>"$work/$name.private"
    else
      echo "depot-bench: run $run of $name: no first script" >&2
    fi
    bench_stop "$name"
  done
done

report() { report_pair "$1" depot system "$2" "$3" "$4"; }
echo "depot: $((disk_kib / 1024)) MiB on disk, $((tar_bytes / 1048576)) MiB as tar --zstd"
echo "medians of $runs interleaved runs each (depot, system WebKitGTK, ratio):"
report "start -> first page script" start ms 1000
report "process tree private after load" private MiB 1024
report "process tree Pss after load" pss MiB 1024
