#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need.
# Safe to run again: packages already installed are skipped.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config          # the build
  zlib1g-dev                                # inflate for the ZIP reader
  libgtest-dev libgmock-dev                 # unit tests
  libbenchmark-dev gnuplot-nox              # benchmarks and their plots
  clang libclang-rt-14-dev                  # fuzz targets (libFuzzer and the sanitizers)
  libwebkit2gtk-4.1-dev libgtk-3-dev        # the windowed engine
  xvfb xauth                                # a virtual display for runs and tests without one
  dbus-x11                                  # a session bus for WebKit under the virtual display
  imagemagick                               # the run command's screenshot
  xdg-utils                                 # xdg-open, which opens outside links
  locales                                   # locale data the tests build locales from
  g++-mingw-w64-x86-64-posix                # the Windows build (posix threads)
  libz-mingw-w64-dev                        # zlib for the Windows build
  googletest                                # GoogleTest sources, built for Windows
  wine64                                    # runs the Windows tests
  perl                                      # reads Wine's debug channel in those tests
  patchelf                                  # the Linux depot: run paths relative to each file
  gstreamer1.0-plugins-base                 # the depot's audio plugins (playbin, Ogg, Vorbis, Opus)
  gstreamer1.0-plugins-good                 # the depot's audio plugins (PulseAudio sink, mp3, WAV)
  glib-networking                           # the depot's TLS module for the network process
  fonts-dejavu-core fonts-dejavu-extra      # the depot's fonts (the game's serif, its italic)
  mmdebstrap                                # the depot test's clean Debian root
  pulseaudio                                # the depot test's sound server (a null sink)
  xdotool                                   # key presses into the game window (depot, fullscreen tests)
  openbox                                   # a window manager for the fullscreen tests
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
