#!/bin/sh
# What Steam starts on Linux: points the engine, GIO, GStreamer, GTK and
# fontconfig at the depot's own helpers, modules, plugins and configuration,
# then replaces itself with the game (bin/thornvale), so its exit code,
# standard error and signals are the game's. The working directory stays the
# one the game was started in.
here=$(dirname "$(readlink -f "$0")")

export WEBKIT_INJECTED_BUNDLE_PATH="$here/lib/webkit2gtk-4.1/injected-bundle"
export GIO_MODULE_DIR="$here/lib/gio/modules"
export GIO_USE_VFS=local
export GSETTINGS_BACKEND=memory
export GTK_IM_MODULE_FILE="$here/lib/gtk-3.0/immodules.cache"
export GDK_PIXBUF_MODULE_FILE="$here/lib/gdk-pixbuf-2.0/loaders.cache"
export FONTCONFIG_FILE="$here/etc/fonts/fonts.conf"
unset FONTCONFIG_PATH FONTCONFIG_SYSROOT
# GStreamer: only the depot's plugins, scanned by the depot's scanner, into a
# registry of the depot's own (the player's registry lists the system's plugins).
export GST_PLUGIN_SYSTEM_PATH_1_0="$here/lib/gstreamer-1.0"
export GST_PLUGIN_SCANNER_1_0="$here/libexec/gst-plugin-scanner"
unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0 GST_PLUGIN_SYSTEM_PATH GST_PLUGIN_SCANNER GST_REGISTRY
cache=${XDG_CACHE_HOME:-${HOME:+$HOME/.cache}}
if [ -n "$cache" ]; then
  export GST_REGISTRY_1_0="$cache/thornvale/gstreamer-1.0-registry.bin"
else
  unset GST_REGISTRY_1_0
fi

# The depot's copy of libwebkit2gtk starts its web and network processes from
# /proc/self/fd/9: the depot's helper folder, held open here for the game
# (which keeps it from the programs it starts itself).
exec 9<"$here/lib/webkit2gtk-4.1" || exit 1
export QUOREL_WEBKIT_HELPER_FD=9
exec "$here/bin/thornvale" "$@"
