#!/usr/bin/env bash
# Every download comes out the same, byte for byte, whoever builds it: writes
# the downloads again with scripts/package.sh from a copy of the tree in
# another folder, later, under another time zone and umask and without
# SOURCE_DATE_EPOCH, and compares each file of DIST_DIR with its twin. The
# cross-built libraries stay in their shared caches, so the second build
# costs about as much as scripts/package.sh on a warm cache (a few minutes).
# Usage: reproducible.sh SOURCE_DIR DIST_DIR
# DIST_DIR holds what scripts/package.sh wrote from SOURCE_DIR as it stands.
set -euo pipefail
source_dir=$(realpath "$1")
dist=$(realpath "$2")
t0=$SECONDS
note() { echo "reproducible: [$((SECONDS - t0)) s] $*"; }
fail() { echo "reproducible: FAIL: $*" >&2; exit 1; }

mapfile -t downloads < <(cd "$dist" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | sort)
[ ${#downloads[@]} -gt 0 ] || fail "$dist holds no downloads; run scripts/package.sh first"

work=$(mktemp -d "${TMPDIR:-/tmp}/varo-reproducible.XXXXXX")
# A longer path than the first build's, so no path can slip in unnoticed
# by taking the same room.
copy=$work/another/folder/varo
builder=""
cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  if [ -n "$builder" ]; then
    kill -TERM -- "-$builder" 2> /dev/null || true
    wait "$builder" 2> /dev/null || true
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The tree as scripts/package.sh takes it: edits included, no build folders.
mkdir -p "$copy"
(cd "$source_dir" && tar --exclude=./.git --exclude='./build*' --exclude=./dist -cf - .) | tar -C "$copy" -xf -

# Another zone far from any usual one (a POSIX rule, so it needs no tzdata),
# another umask, and no release time given from outside: the build must find
# it in debian/changelog.
zone=XST-14
if [ "$(umask)" = 0027 ]; then mask=0002; else mask=0027; fi
note "scripts/package.sh again in $copy (TZ=$zone, umask $mask; log: package.log on failure)"
# In a session of its own, so that a signal here ends the whole build.
# shellcheck disable=SC2016 # the inner shell expands its arguments
setsid bash -c 'umask "$1" && cd "$2" && exec env -u SOURCE_DATE_EPOCH TZ="$3" scripts/package.sh' \
  _ "$mask" "$copy" "$zone" > "$work/package.log" 2>&1 &
builder=$!
if ! wait "$builder"; then
  builder=""
  tail -40 "$work/package.log" >&2
  fail "scripts/package.sh failed in the copy"
fi
builder=""
note "built"

mapfile -t twins < <(cd "$copy/dist" && find . -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | sort)
[ "${downloads[*]}" = "${twins[*]}" ] ||
  fail "the second build wrote ${twins[*]}, the first ${downloads[*]}"

# What differs inside an archive, for the report: its members' names,
# sizes, checksums, modes and times.
describe() {
  case $1 in
    *.zip) unzip -v "$1" | sed 1d; zipinfo "$1" | sed 1d ;;
    *.deb) dpkg-deb --info "$1"; dpkg-deb --contents "$1"
           dpkg-deb --ctrl-tarfile "$1" | tar -xO ./md5sums ;;
    *.msi) msiinfo suminfo "$1"; msiinfo export "$1" Property; msiinfo export "$1" File ;;
  esac
}

different=0
for name in "${downloads[@]}"; do
  if cmp -s "$dist/$name" "$copy/dist/$name"; then
    echo "reproducible: $name: the same $(stat -c %s "$dist/$name") bytes, sha256 $(sha256sum < "$dist/$name" | cut -c1-16)"
    continue
  fi
  different=1
  echo "reproducible: $name differs (first differing bytes: $(cmp "$dist/$name" "$copy/dist/$name" | sed 's/.*: //'))" >&2
  diff <(cd "$dist" && describe "$name") <(cd "$copy/dist" && describe "$name") | head -40 >&2 || true
done
[ "$different" = 0 ] || fail "some downloads differ between two builds of one tree (diffoscope tells exactly where)"
note "every download is the same in both builds"
