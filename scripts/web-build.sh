#!/usr/bin/env bash
# Builds the player for web browsers into build-web/web/: index.html, varo.js
# and varo.wasm (data.varo comes from the Linux build: the same file serves
# every player). Installs emscripten, builds a static Allegro 4.4.3.1 with it
# from Debian's source package (cached between runs, as the Windows build
# caches its own), then builds this CMake project with emcmake.
# Usage: scripts/web-build.sh [BUILD_DIR]   (default build-web)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/allegro-library.sh
BUILD_DIR=${1:-build-web}

CACHE_ROOT=${VARO_ALLEGRO_WEB_CACHE:-/var/cache/varo-allegro-web}
# Nothing but memory bitmaps, blits, palettes, datafiles and samples as data:
# the page brings picture, sound, time and keys itself. There is no librt
# under emscripten; its functions are in libc.
ALLEGRO_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DSHARED=OFF -DWANT_DOCS=OFF -DWANT_EXAMPLES=OFF
  -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF
  -DWANT_JPGALLEG=OFF -DWANT_X11=OFF -DWANT_ALSA=OFF -DWANT_JACK=OFF -DWANT_OSS=OFF -DWANT_SGIAUDIO=OFF
  -DWANT_MODULES=OFF -DWANT_LINUX_CONSOLE=OFF -DRT_LIBRARY=-lc)

# emcc's optimiser runs on node and needs Debian's acorn, which a node from
# another package source does not find by itself.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

scripts/install-deps.sh web

# Builds and installs the static library into $1 from the tarball $2. The
# source folder's name is fixed (file names reach the objects' assertions)
# so that every build gives the same library.
build_allegro() {
  local prefix=$1 work
  work=$(mktemp -d)
  tar xzf "$2" -C "$work"
  emcmake cmake -S "$work/$ALLEGRO_DIR" -B "$work/build" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=" "${ALLEGRO_OPTIONS[@]}" > "$work/configure.log" 2>&1 ||
    { tail -40 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j2 > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  cmake --install "$work/build" > /dev/null
  rm -rf "$work"
}

emcc_version=$(emcc --version)
cached_allegro_library "$CACHE_ROOT" "$(echo "${emcc_version%%$'\n'*}"; echo "${ALLEGRO_OPTIONS[*]}")" build_allegro

emcmake cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DVARO_ALLEGRO_WEB_PREFIX="$ALLEGRO_PREFIX" > /dev/null
cmake --build "$BUILD_DIR" -j2
echo "web-build: $BUILD_DIR/web/"
