#!/usr/bin/env bash
# Cross-builds the player for 64-bit Windows into build-win64/varo.exe: installs
# MinGW-w64 and Wine, builds a static Allegro 4.4.3.1 from Debian's source
# package (cached between runs), then builds this CMake project with the
# MinGW toolchain file. data.varo comes from the Linux build: the datafile
# format is the same on both systems.
# Usage: scripts/windows-build.sh [BUILD_DIR]   (default build-win64)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
. scripts/allegro-library.sh
BUILD_DIR=${1:-build-win64}

TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
CACHE_ROOT=${VARO_ALLEGRO_WIN_CACHE:-/var/cache/varo-allegro-win64}
ALLEGRO_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DSHARED=OFF -DWANT_DOCS=OFF -DWANT_EXAMPLES=OFF
  -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF
  -DWANT_JPGALLEG=OFF)

# Builds and installs the patched static library into $1 from the tarball $2.
build_allegro() {
  local prefix=$1 work
  work=$(mktemp -d)
  tar xzf "$2" -C "$work"
  scripts/windows-allegro-patch.sh "$work/$ALLEGRO_DIR"
  cmake -S "$work/$ALLEGRO_DIR" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${ALLEGRO_OPTIONS[@]}" > "$work/configure.log" 2>&1 ||
    { tail -40 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j2 > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  cmake --install "$work/build" > /dev/null
  rm -rf "$work"
}

scripts/install-deps.sh windows
cached_allegro_library "$CACHE_ROOT" \
  "$(cat scripts/windows-allegro-patch.sh "$TOOLCHAIN"; echo "${ALLEGRO_OPTIONS[*]}")" build_allegro
PREFIX=$ALLEGRO_PREFIX

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DVARO_ALLEGRO_WIN_PREFIX="$PREFIX" > /dev/null
cmake --build "$BUILD_DIR" -j2
echo "windows-build: $BUILD_DIR/varo.exe"
