#!/usr/bin/env bash
# Installs what varo needs on Debian 12, by purpose:
#   scripts/install-deps.sh player    building and watching the film (scripts/play.sh)
#   scripts/install-deps.sh package   building the Debian package (scripts/package.sh)
#   scripts/install-deps.sh web       building the player for web browsers (scripts/web-build.sh)
#   scripts/install-deps.sh windows   cross-building the Windows player and playing it under Wine
#                                     (scripts/windows-build.sh)
#   scripts/install-deps.sh           everything: every tool, test and package check
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PLAYER=(
  build-essential cmake pkg-config             # toolchain
  liballegro4-dev                              # the library
  libasound2-dev                               # alsa-lib's messages, kept off the terminal
  x11-utils                                    # xdpyinfo for play.sh; xmessage shows set-up failures
)
CAPTURE=(libpng-dev libsndfile1-dev)           # varo-capture: PNG frames, WAV track
PACKAGE=(debhelper dpkg-dev zip wixl msitools faketime)  # dpkg-buildpackage with debhelper, the Windows zip and installer
WEB=(emscripten cmake make)                    # the library and the player compiled to WebAssembly
WINDOWS=(g++-mingw-w64-x86-64-posix cmake wine wine64 icoutils)  # the cross compiler, Wine, the icon
TESTS=(
  git allegro4-doc                             # the dat tool
  libgtest-dev                                 # unit tests
  xvfb xauth x11-apps xdotool                  # a display for the real program, keys, screenshots
  imagemagick sox                              # screenshot and sound checks
  pulseaudio pulseaudio-utils libasound2-plugins  # a real audio server to record a showing from
  pipewire pipewire-pulse wireplumber dbus     # the other one, with its own ALSA plugin (below)
  ffmpeg                                       # varo-capture's MP4 and GIF
  icoutils unzip                               # the program icon's check, the Windows zip
  python3 valgrind                             # end-to-end harness, memcheck of the player
  clang libclang-rt-dev                        # libFuzzer for the datafile fuzz test
  lintian desktop-file-utils appstream man-db  # the package's checks
  debootstrap                                  # a fresh Debian root to install the package into
  chromium firefox-esr python3-websocket       # the web page in two real browsers (DevTools, WebDriver BiDi)
)

case ${1:-all} in
  player) PACKAGES=("${PLAYER[@]}") ;;
  package) PACKAGES=("${PLAYER[@]}" "${CAPTURE[@]}" "${PACKAGE[@]}") ;;
  web) PACKAGES=("${WEB[@]}") ;;
  windows) PACKAGES=("${WINDOWS[@]}") ;;
  all) PACKAGES=("${PLAYER[@]}" "${CAPTURE[@]}" "${PACKAGE[@]}" "${WEB[@]}" "${TESTS[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [player|package|web|windows|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi

# PipeWire's own ALSA plugin, for the sound tests' PipeWire route: its
# package conflicts with pulseaudio, so only the plugin is taken out of it,
# into a folder that alsa-lib never searches by itself.
PIPEWIRE_ALSA=/var/cache/varo-pipewire-alsa
if [ "${1:-all}" = all ] && [ ! -e "$PIPEWIRE_ALSA/libasound_module_pcm_pipewire.so" ]; then
  unpacked=$(mktemp -d)
  chmod 755 "$unpacked"   # apt fetches as its own user
  trap 'rm -rf "$unpacked"' EXIT
  (cd "$unpacked" && apt-get download pipewire-alsa >/dev/null)
  dpkg -x "$unpacked"/pipewire-alsa_*.deb "$unpacked/root"
  $SUDO mkdir -p "$PIPEWIRE_ALSA"
  $SUDO install -m 644 "$unpacked"/root/usr/lib/*/alsa-lib/libasound_module_pcm_pipewire.so "$PIPEWIRE_ALSA/"
fi
