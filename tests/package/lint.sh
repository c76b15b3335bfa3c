#!/usr/bin/env bash
# One of the Debian package's checks, run on what the package installs; any
# error or warning fails it:
#   lintian    lintian --pedantic --info on the .deb: any tag fails it but
#              an experimental one (shown, and passing)
#   desktop    desktop-file-validate on the desktop entry
#   metainfo   appstreamcli validate --no-net on the AppStream metainfo
#   manpages   man --warnings on every manual page, as man shows it
#   source     lintian --pedantic on the source package built from SOURCE_DIR
#              (debian/, its tests' control file among it); any tag fails it
# Usage: lint.sh CHECK VARO_DEB
#        lint.sh source SOURCE_DIR
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$check" = source ]; then
  # The tree as scripts/package.sh takes it: edits included, no build folders.
  mkdir "$work/varo"
  (cd "$2" && tar --exclude=./.git --exclude='./build*' --exclude=./dist -cf - .) | tar -C "$work/varo" -xf -
  (cd "$work" && dpkg-source -b varo > source.log 2>&1) || { cat "$work/source.log" >&2; exit 1; }
  lintian --pedantic --info --fail-on error,warning,info,pedantic \
    "$work"/*.dsc 2> >(grep -v 'root privileges' >&2)
  echo "lint: the source package: no tags"
  exit 0
fi
deb=$(realpath "$2")
dpkg-deb -x "$deb" "$work"

# files PATTERN: the package's files matching it; at least one.
files() {
  local found
  found=$(cd "$work" && find . -path "$1" -type f | sort)
  [ -n "$found" ] || { echo "lint: the package holds no $1" >&2; exit 1; }
  echo "$found" | sed "s|^\.|$work|"
}

case $check in
  lintian)
    # (lintian's own note about running as root is no finding)
    lintian --pedantic --info --display-experimental --fail-on error,warning,info,pedantic "$deb" 2> >(grep -v 'root privileges' >&2)
    ;;
  desktop)
    for f in $(files './usr/share/applications/*.desktop'); do
      out=$(desktop-file-validate "$f" 2>&1) || { echo "$out"; exit 1; }
      if echo "$out" | grep -E 'error|warning'; then exit 1; fi
      echo "$(basename "$f"): valid${out:+ ($out)}"
    done
    ;;
  metainfo)
    for f in $(files './usr/share/metainfo/*.xml'); do
      appstreamcli validate --no-net "$f"
    done
    ;;
  manpages)
    for f in $(files './usr/share/man/man*/*.gz'); do
      warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$f" 2>&1 > /dev/null)
      [ -z "$warnings" ] || { printf '%s:\n%s\n' "$(basename "$f")" "$warnings"; exit 1; }
      echo "$(basename "$f"): no warnings"
    done
    ;;
  *) echo "usage: lint.sh lintian|desktop|metainfo|manpages VARO_DEB, or lint.sh source SOURCE_DIR" >&2; exit 2 ;;
esac
