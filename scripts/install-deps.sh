#!/usr/bin/env bash
# Installs what building, playing and testing varo need on Debian 12.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake pkg-config git         # toolchain
  liballegro4-dev allegro4-doc                 # the library and its dat tool
  libgtest-dev                                 # unit tests
  xvfb xauth x11-utils x11-apps xdotool        # a display for the real program, keys, screenshots
  imagemagick sox                              # screenshot and sound checks
  ffmpeg libpng-dev libsndfile1-dev            # varo-capture: video encoding, PNG frames, WAV track
  icoutils                                     # the program icon's check
  python3 valgrind                             # end-to-end harness, memcheck of the player
  clang libclang-rt-14-dev                     # libFuzzer for the datafile fuzz test
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
