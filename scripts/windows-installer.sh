#!/usr/bin/env bash
# Builds the Windows installer, packaging/windows/varo.wxs, with wixl:
#   scripts/windows-installer.sh VERSION FOLDER RELEASED OUT.msi
# FOLDER holds the zip's files (varo.exe, data.varo, README.txt,
# LICENSE.txt); packaging/windows/varo.ico joins them, the icon of the
# shortcut and the uninstall entry. RELEASED is the release's time in
# seconds since 1970.
#
# One input gives the same bytes: wixl gives the database a random package
# code and the time of the build, and its cabinet the files' times. So the
# files carry the release's time, the package code is derived from
# everything that goes in, and the summary is written again with the
# release's time as a clock that stands still (faketime -f), so a slow build
# cannot tick a second into the summary. The product code is derived from
# the version: each version is a product of its own, which replaces an older
# one. Needs wixl, msitools and faketime (scripts/install-deps.sh package).
set -euo pipefail
[ $# = 4 ] || { echo "usage: scripts/windows-installer.sh VERSION FOLDER RELEASED OUT.msi" >&2; exit 2; }
version=$1 folder=$2 released=$3 out=$(realpath -m "$4")
wxs=$(cd "$(dirname "$0")/../packaging/windows" && pwd)/varo.wxs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in varo.exe data.varo README.txt LICENSE.txt; do cp "$folder/$f" "$work/"; done
cp "$(dirname "$wxs")/varo.ico" "$work/"
chmod 0644 "$work"/*
touch -d "@$released" "$work"/*

uuid_from() { python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$@"; }
upgrade_code=$(sed -n 's/.*UpgradeCode="\([0-9a-f-]*\)".*/\1/p' "$wxs")
product_code=$(uuid_from "$upgrade_code" "varo $version")
package_code=$(uuid_from "$upgrade_code" "$version $(cd "$work" && sha256sum ./* && sha256sum < "$wxs")")
clock=$(TZ=UTC date -d "@$released" '+%Y-%m-%d %H:%M:%S')
# wixl takes the files' places relative to the working folder only.
(cd "$work" && TZ=UTC faketime -f "$clock" wixl --arch x64 -D "Version=$version" -D "ProductCode=$product_code" \
  -D Files=. -o "$out" "$wxs")
TZ=UTC faketime -f "$clock" msibuild "$out" -s varo "The varo authors" "x64;1033" "{$package_code}"
