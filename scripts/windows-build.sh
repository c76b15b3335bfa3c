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
BUILD_DIR=${1:-build-win64}

ALLEGRO_TARBALL=allegro4.4_4.4.3.1.orig.tar.gz
ALLEGRO_SHA256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
ALLEGRO_DIR=allegro-4.4.3.1
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
CACHE_ROOT=${VARO_ALLEGRO_WIN_CACHE:-/var/cache/varo-allegro-win64}
ALLEGRO_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DSHARED=OFF -DWANT_DOCS=OFF -DWANT_EXAMPLES=OFF
  -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_ALLEGROGL=OFF -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF
  -DWANT_JPGALLEG=OFF)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix cmake wine wine64 icoutils) missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
}

# Fetches the upstream tarball of Debian's allegro4.4 source package into $1
# with a private apt state, so the system's sources and package lists stay as
# they are. Only the orig tarball is needed; the Debian part may be missing
# from the mirror, so apt's exit status is not trusted: the checksum is.
fetch_tarball() {
  local dest=$1 apt_dir
  apt_dir=$(mktemp -d)
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" > "$apt_dir/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list > "$apt_dir/sources.list.d/system.list"
  fi
  local apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update -qq || true
  (cd "$apt_dir" && apt-get "${apt_options[@]}" source --download-only allegro4.4 || true)
  [ -f "$apt_dir/$ALLEGRO_TARBALL" ] && mv "$apt_dir/$ALLEGRO_TARBALL" "$dest/"
  rm -rf "$apt_dir"
}

tarball_is_good() {
  [ -f "$1/$ALLEGRO_TARBALL" ] && echo "$ALLEGRO_SHA256  $1/$ALLEGRO_TARBALL" | sha256sum -c --quiet -
}

# Builds and installs the patched static library into $1.
build_allegro() {
  local prefix=$1 work
  work=$(mktemp -d)
  tar xzf "$CACHE_ROOT/$ALLEGRO_TARBALL" -C "$work"
  scripts/windows-allegro-patch.sh "$work/$ALLEGRO_DIR"
  cmake -S "$work/$ALLEGRO_DIR" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${ALLEGRO_OPTIONS[@]}" > "$work/configure.log" 2>&1 ||
    { tail -40 "$work/configure.log"; exit 1; }
  cmake --build "$work/build" -j2 > "$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  cmake --install "$work/build" > /dev/null
  rm -rf "$work"
}

install_packages
$SUDO mkdir -p "$CACHE_ROOT"
if [ -n "$SUDO" ]; then $SUDO chown "$(id -u):$(id -g)" "$CACHE_ROOT"; fi

# One build of the library at a time on this machine; later runs reuse it.
exec 9> "$CACHE_ROOT/lock"
flock 9
if ! tarball_is_good "$CACHE_ROOT"; then
  rm -f "$CACHE_ROOT/$ALLEGRO_TARBALL"
  fetch_tarball "$CACHE_ROOT"
  tarball_is_good "$CACHE_ROOT" || { echo "windows-build: $ALLEGRO_TARBALL missing or wrong checksum" >&2; exit 1; }
fi
# A new tarball, patch, toolchain or option list gives a new key and so a new build.
KEY=$( { echo "$ALLEGRO_SHA256"; cat scripts/windows-allegro-patch.sh "$TOOLCHAIN"; echo "${ALLEGRO_OPTIONS[*]}"; } \
  | sha256sum | cut -c1-16)
PREFIX=$CACHE_ROOT/$KEY
if [ ! -f "$PREFIX/lib/liballeg.a" ]; then
  echo "windows-build: building Allegro for Windows into $PREFIX"
  rm -rf "$PREFIX" "$PREFIX.partial"
  build_allegro "$PREFIX.partial"
  mv "$PREFIX.partial" "$PREFIX"
fi
flock -u 9

cmake -S . -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
  -DVARO_ALLEGRO_WIN_PREFIX="$PREFIX" > /dev/null
cmake --build "$BUILD_DIR" -j2
echo "windows-build: $BUILD_DIR/varo.exe"
