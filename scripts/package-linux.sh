#!/usr/bin/env bash
# Builds the release and lays out the Linux depot in build/linux-depot/: the game
# with every library, helper process, module, plugin and font it needs that a
# player's system may lack, found through run paths relative to each file, so
# the folder works wherever it is copied. See README "Shipping on Linux and
# Steam Deck" for the layout and for what is left to the player's system.
#
#   scripts/package-linux.sh            build/release, then build/linux-depot
#
# QUOREL_DEPOT_BUILD (default build/release) and QUOREL_DEPOT_DIR (default
# build/linux-depot) move the build and the depot; QUOREL_DEPOT_SKIP_BUILD=1
# packs an existing build as it is (the tests do).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
build=${QUOREL_DEPOT_BUILD:-build/release}
depot=${QUOREL_DEPOT_DIR:-build/linux-depot}
multiarch=$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
syslib=/usr/lib/$multiarch

if [[ "${QUOREL_DEPOT_SKIP_BUILD:-0}" != 1 ]]; then
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target thornvale
fi
for tool in patchelf ldd perl; do
  command -v "$tool" >/dev/null || {
    echo "package-linux: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  }
done

webkit_lib=$(ldd "$build/thornvale" | awk '$1 ~ /^libwebkit2gtk-4\.1\.so/ {print $3}')
if [[ -z "$webkit_lib" ]]; then
  echo "package-linux: $build/thornvale is not linked to libwebkit2gtk-4.1 (built without the windowed engine?)" >&2
  exit 1
fi
webkit_helpers=$syslib/webkit2gtk-4.1
gst_plugins=$syslib/gstreamer-1.0
gst_scanner=$syslib/gstreamer1.0/gstreamer-1.0/gst-plugin-scanner
gio_modules=$syslib/gio/modules

# The GStreamer plugins WebKit's media player builds its pipelines from for
# HTML5 audio: playbin and the app source, the sinks (PulseAudio, which
# PipeWire serves too; autoaudiosink picks one and falls back to a silent one),
# the containers and decoders of mp3, Ogg Vorbis/Opus and WAV, the
# conversions between them and scaletempo (playbackRate).
gst_wanted=(coreelements app playback typefindfunctions autodetect pulseaudio
  audioconvert audioresample audiofx volume audiomixer audioparsers mpg123 id3demux apetag icydemux
  ogg vorbis opus wavparse pbtypes videoconvertscale gio)
# The GIO modules: TLS for the network process (libgiognutls). The proxy
# resolvers and the dconf settings backend are left out: they talk to desktop
# services through libraries of the player's own desktop.
gio_wanted=(libgiognutls.so)

# Libraries taken from the player's system, never shipped: the patterns of
# resources/linux/system-libraries.txt (README: "What the player's system
# provides").
# shellcheck source=resources/linux/system-libraries.sh
source resources/linux/system-libraries.sh

stage="$depot.new"
rm -rf "$stage"
mkdir -p "$stage"
# The install rules lay out the executable, the desktop entry and the icons.
cmake --install "$build" --prefix "$stage" >/dev/null
mkdir -p "$stage/bin" "$stage/lib/webkit2gtk-4.1/injected-bundle" "$stage/lib/gstreamer-1.0" \
  "$stage/lib/gio/modules" "$stage/libexec" "$stage/etc/fonts" "$stage/share/fonts"
mv "$stage/thornvale" "$stage/bin/thornvale"
if [[ -f "$stage/libsteam_api.so" ]]; then
  mv "$stage/libsteam_api.so" "$stage/bin/"
fi

install -m 0755 "$webkit_helpers/WebKitWebProcess" "$webkit_helpers/WebKitNetworkProcess" \
  "$stage/lib/webkit2gtk-4.1/"
install -m 0644 "$webkit_helpers/injected-bundle/libwebkit2gtkinjectedbundle.so" \
  "$stage/lib/webkit2gtk-4.1/injected-bundle/"
for plugin in "${gst_wanted[@]}"; do
  file="$gst_plugins/libgst$plugin.so"
  [[ -f "$file" ]] || {
    echo "package-linux: the GStreamer plugin $file is missing (scripts/setup.sh installs it)" >&2
    exit 1
  }
  install -m 0644 "$file" "$stage/lib/gstreamer-1.0/"
done
install -m 0755 "$gst_scanner" "$stage/libexec/"
for module in "${gio_wanted[@]}"; do
  install -m 0644 "$gio_modules/$module" "$stage/lib/gio/modules/"
done

# Every library the files above load, found by the loader on this machine,
# except the system's.
elves=()
while IFS= read -r -d '' file; do
  if [[ "$(head -c4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ]]; then
    elves+=("$file")
  fi
done < <(find "$stage" -type f -print0)
declare -A shipped=()
for elf in "${elves[@]}"; do
  while read -r name arrow path _; do
    [[ "$arrow" == "=>" ]] || continue
    if [[ "$path" == "not" ]]; then
      echo "package-linux: $elf needs $name, which this machine lacks" >&2
      exit 1
    fi
    system_library "$name" && continue
    shipped[$name]=$path
  done < <(ldd "$elf")
done
for name in "${!shipped[@]}"; do
  cp -L "${shipped[$name]}" "$stage/lib/$name"
  chmod 0644 "$stage/lib/$name"
done

# The engine's helper processes: their folder is compiled into libwebkit2gtk as
# an absolute path. The depot's copy of the library names /proc/self/fd/9
# instead (padded to the same length with slashes, which a path may repeat),
# and the launcher holds the depot's helper folder open as descriptor 9 in the
# game's process: the path then names the depot's helpers wherever the depot
# lies, and the working directory stays the player's.
helpers_fd_path=/proc/self/fd/9
HELPERS_OLD="$webkit_helpers" HELPERS_NEW="$helpers_fd_path" perl -0777 -pi -e '
  BEGIN { $old = $ENV{HELPERS_OLD}; $new = $ENV{HELPERS_NEW}; $count = 0; }
  $new .= "/" x (length($old) - length($new));
  $count = s/\0\Q$old\E\0/\0$new\0/g;
  END { die "package-linux: the helper folder $old is not in the library once ($count)\n" if $count != 1; }
' "$stage/lib/$(basename "$webkit_lib")"

# Run paths relative to each file: the executable and the helpers find lib/.
# DT_RPATH, not DT_RUNPATH: it comes before LD_LIBRARY_PATH, which the Steam
# runtime sets to its own libraries.
relative_rpath() {
  local file=$1 dir up=""
  dir=$(dirname "${file#"$stage"/}")
  while [[ "$dir" != "." && "$dir" != "lib" ]]; do
    up="$up/.."
    dir=$(dirname "$dir")
  done
  if [[ "$dir" == "lib" ]]; then
    echo "\$ORIGIN$up"
  else
    echo "\$ORIGIN$up/lib"
  fi
}
for elf in "${elves[@]}" "$stage"/lib/*.so*; do
  # The Steam client library is the publisher's, shipped as it came.
  [[ -f "$elf" && "$elf" != */libsteam_api.so ]] || continue
  patchelf --force-rpath --set-rpath "$(relative_rpath "$elf")" "$elf"
done

# Fonts: the families the game's style sheet falls back to, and a configuration
# that finds them beside itself and keeps its cache in the player's cache folder.
for font in DejaVuSans.ttf DejaVuSans-Bold.ttf DejaVuSerif.ttf DejaVuSerif-Bold.ttf \
  DejaVuSerif-Italic.ttf DejaVuSansMono.ttf; do
  found=$(find /usr/share/fonts -name "$font" -print -quit)
  [[ -n "$found" ]] || {
    echo "package-linux: the font $font is missing (scripts/setup.sh installs it)" >&2
    exit 1
  }
  install -m 0644 "$found" "$stage/share/fonts/"
done
install -m 0644 "$source/resources/linux/fonts.conf" "$stage/etc/fonts/fonts.conf"
# Empty module lists: GTK and gdk-pixbuf load no modules of the player's desktop
# into the depot's libraries (PNG and JPEG are built into gdk-pixbuf).
mkdir -p "$stage/lib/gtk-3.0" "$stage/lib/gdk-pixbuf-2.0"
: >"$stage/lib/gtk-3.0/immodules.cache"
: >"$stage/lib/gdk-pixbuf-2.0/loaders.cache"
install -m 0755 "$source/resources/linux/thornvale-launcher.sh" "$stage/thornvale"

rm -rf "$depot"
mv "$stage" "$depot"
echo "package-linux: $depot ($(du -sh "$depot" | cut -f1), ${#shipped[@]} libraries shipped)"
# The install step warned already; say it again last, where it is seen.
if [[ ! -f "$depot/bin/libsteam_api.so" ]]; then
  echo "package-linux: warning: $depot has no libsteam_api.so (QUOREL_STEAM_LIBRARY is empty):" \
    "the game will run the local Steam emulation, not Steam" >&2
fi
