# Shared by the builds that make their own Allegro 4.4.3.1 (Windows, web):
# the pinned source tarball, its fetch and check, and a cache of built
# libraries with one build at a time. Sourced, not run:
#
#   . scripts/allegro-library.sh
#   build_mine() { ...; }                      # $1 = prefix to install into, $2 = the tarball
#   cached_allegro_library CACHE_ROOT "what else decides the build" build_mine
#   echo "$ALLEGRO_PREFIX"                     # CACHE_ROOT/<key>, holding lib/liballeg.a

ALLEGRO_TARBALL=allegro4.4_4.4.3.1.orig.tar.gz
ALLEGRO_SHA256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
ALLEGRO_DIR=allegro-4.4.3.1

# Fetches the upstream tarball of Debian's allegro4.4 source package into $1
# with a private apt state, so the system's sources and package lists stay as
# they are. Only the orig tarball is needed; the Debian part may be missing
# from the mirror, so apt's exit status is not trusted: the checksum is.
fetch_allegro_tarball() {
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

allegro_tarball_is_good() {
  [ -f "$1/$ALLEGRO_TARBALL" ] && echo "$ALLEGRO_SHA256  $1/$ALLEGRO_TARBALL" | sha256sum -c --quiet -
}

# Sets ALLEGRO_PREFIX to CACHE_ROOT/<key>, building the library there first
# when no earlier run has: the key covers the tarball and $2, so a new patch,
# toolchain or option list gives a new build. Runs $3 PREFIX TARBALL to
# build, into a folder that becomes the prefix only once complete.
cached_allegro_library() {
  local cache_root=$1 decides=$2 builder=$3 sudo="" key
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo mkdir -p "$cache_root"
  if [ -n "$sudo" ]; then $sudo chown "$(id -u):$(id -g)" "$cache_root"; fi

  # One build of the library at a time on this machine; later runs reuse it.
  exec 9> "$cache_root/lock"
  flock 9
  if ! allegro_tarball_is_good "$cache_root"; then
    rm -f "$cache_root/$ALLEGRO_TARBALL"
    fetch_allegro_tarball "$cache_root"
    allegro_tarball_is_good "$cache_root" ||
      { echo "$(basename "$0"): $ALLEGRO_TARBALL missing or wrong checksum" >&2; exit 1; }
  fi
  key=$( { echo "$ALLEGRO_SHA256"; echo "$decides"; } | sha256sum | cut -c1-16)
  ALLEGRO_PREFIX=$cache_root/$key
  if [ ! -f "$ALLEGRO_PREFIX/lib/liballeg.a" ]; then
    echo "$(basename "$0"): building Allegro into $ALLEGRO_PREFIX"
    rm -rf "$ALLEGRO_PREFIX" "$ALLEGRO_PREFIX.partial"
    "$builder" "$ALLEGRO_PREFIX.partial" "$cache_root/$ALLEGRO_TARBALL"
    mv "$ALLEGRO_PREFIX.partial" "$ALLEGRO_PREFIX"
  fi
  flock -u 9
  exec 9>&-
}
