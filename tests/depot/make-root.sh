#!/usr/bin/env bash
# Makes (once, then keeps) a clean minimal Debian root of this machine's release
# from this machine's package sources: the base system, the GL/EGL drivers and
# the X11 client libraries a player's system has, and nothing of GTK, WebKit,
# GStreamer or fonts.
#
#   make-root.sh <root-dir> [SUITE]
#
# SUITE defaults to this machine's release, made from its package sources as
# they are; another suite comes from the same mirror, and "next" names the
# Debian release after this machine's.
# The root is reused while this script and its package list are unchanged (a
# stamp inside it records them); otherwise it is made again. It is made in a
# folder beside <root-dir> and moved into place whole, so an interrupted run
# never leaves a half root behind.
set -euo pipefail

root=$1
suite=${2:-$(. /etc/os-release && echo "$VERSION_CODENAME")}

# What a player's desktop (or the Steam Linux Runtime) brings: the GL/EGL
# dispatch libraries and the Mesa drivers behind them, and the X11 and Wayland
# client libraries of an X or Wayland session (resources/linux/system-libraries.txt).
packages=libgl1,libegl1,libgles2,libgl1-mesa-dri,libglx-mesa0,libegl-mesa0,libgbm1
packages+=,libx11-6,libx11-xcb1,libxcb1,libxcb-render0,libxcb-shm0
packages+=,libwayland-client0,libwayland-egl1,libwayland-cursor0

host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
if [[ "$suite" == next ]]; then
  case "$host_suite" in
    bullseye) suite=bookworm ;;
    bookworm) suite=trixie ;;
    trixie) suite=forky ;;
    *)
      echo "make-root: no known Debian release after $host_suite" >&2
      exit 1 ;;
  esac
fi
sources=()
if [[ "$suite" == "$host_suite" ]]; then
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [[ -s "$file" ]] && sources+=("$file")
  done
else
  # The first Debian mirror of this machine's sources, for the other suite.
  mirror=$(grep -hoE '^(URIs:|deb) +[^ ]*https?://[^ ]+/debian/?( |$)' \
    /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null | head -1 | awk '{print $2}' || true)
  [[ -n "$mirror" ]] && sources+=("deb $mirror $suite main")
fi
stamp="suite=$suite packages=$packages script=$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)"
if [[ -f "$root/.depot-root" && "$(cat "$root/.depot-root")" == "$stamp" ]]; then
  echo "make-root: reusing $root ($suite)"
  exit 0
fi
if ((${#sources[@]} == 0)); then
  echo "make-root: no package sources for $suite in /etc/apt" >&2
  exit 1
fi

mkdir -p "$(dirname "$root")"
work="$root.new"
rm -rf "$work"
echo "make-root: making $root ($suite, with $packages)"
mmdebstrap --quiet --variant=minbase --include="$packages" \
  --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
  --dpkgopt='path-exclude=/usr/share/locale/*' \
  "$suite" "$work" "${sources[@]}"
echo "$stamp" >"$work/.depot-root"
rm -rf "$root"
mv "$work" "$root"
