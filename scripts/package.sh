#!/usr/bin/env bash
# Makes what a user downloads:
#   dist/varo_<version>_<arch>.deb     the Debian package, built the Debian way
#                                      (debian/, dpkg-buildpackage -b)
#   dist/varo-<version>-win64.zip      varo.exe, data.varo, README.txt, LICENSE.txt
#   dist/varo-<version>-win64.msi      the same files and varo.ico in a Windows installer
#                                      (scripts/windows-installer.sh)
#   dist/varo-<version>-web.zip        index.html, varo.js, varo.wasm, data.varo, LICENSE:
#                                      the film in a web browser, from any static server
#   dist/varo-<version>-web-single.html the same page with the three files inside it:
#                                      plays when opened straight from the disk
#
#   scripts/package.sh          all five
#   scripts/package.sh deb      the Debian package alone
#   scripts/package.sh version  checks that debian/changelog and CHANGELOG.md
#                               name project()'s version and the release day,
#                               and prints the version
#
# Installs what is missing first (scripts/install-deps.sh package; the zips'
# compilers come with scripts/windows-build.sh and scripts/web-build.sh). The package is built
# from a copy of this tree in build-package/, since dpkg-buildpackage writes
# beside the source folder; the project's tests are not run there.
set -euo pipefail
cd "$(dirname "$0")/.."

what=${1:-all}
case $what in
  all | deb | version) ;;
  *) echo "usage: scripts/package.sh [deb|version]" >&2; exit 2 ;;
esac

# project() is the one place the version is written; the others must agree,
# and name the release day packaging/CMakeLists.txt gives the metainfo.
checked_version() {
  local version packaged noted day packaged_day noted_day
  version=$(sed -n 's/^project(varo VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
  [ -n "$version" ] || { echo "package: no version in CMakeLists.txt's project()" >&2; return 1; }
  packaged=$(sed -n '1s/^varo (\([^)]*\)).*/\1/p' debian/changelog)
  noted=$(sed -n 's/^## \([0-9][0-9.]*\).*/\1/p' CHANGELOG.md | head -1)
  if [ "$packaged" != "$version" ] || [ "$noted" != "$version" ]; then
    echo "package: project() says $version, debian/changelog ${packaged:-nothing}," \
      "CHANGELOG.md ${noted:-nothing}: give each the same version" >&2
    return 1
  fi
  day=$(sed -n 's/^set(VARO_RELEASE_DATE "\(.*\)")$/\1/p' packaging/CMakeLists.txt)
  packaged_day=$(date -u -d "$(sed -n '0,/^ -- /s/^ -- .*>  //p' debian/changelog)" +%F 2> /dev/null || true)
  noted_day=$(sed -n 's/^## [0-9][0-9.]* (\(.*\))$/\1/p' CHANGELOG.md | head -1)
  if [ -z "$day" ] || [ "$packaged_day" != "$day" ] || [ "$noted_day" != "$day" ]; then
    echo "package: release day: packaging/CMakeLists.txt says ${day:-nothing}," \
      "debian/changelog ${packaged_day:-nothing}, CHANGELOG.md ${noted_day:-nothing}" >&2
    return 1
  fi
  echo "$version"
}

version=$(checked_version)
if [ "$what" = version ]; then
  echo "$version"
  exit 0
fi

scripts/install-deps.sh package
stage=build-package
rm -rf "$stage"
mkdir -p "$stage/varo-$version" dist
rm -f dist/varo_*.deb dist/varo-*-win64.zip dist/varo-*-win64.msi dist/varo-*-web.zip dist/varo-*-web-single.html

# The tree as it stands, edits included, without build folders.
tar --exclude=./.git --exclude='./build*' --exclude=./dist -cf - . | tar -C "$stage/varo-$version" -xf -
echo "package: dpkg-buildpackage -b (log: $stage/build.log)"
if ! (cd "$stage/varo-$version" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -us -uc) \
  > "$stage/build.log" 2>&1; then
  tail -40 "$stage/build.log" >&2
  echo "package: dpkg-buildpackage failed (whole log: $stage/build.log)" >&2
  exit 1
fi
deb=varo_${version}_$(dpkg --print-architecture).deb
cp "$stage/$deb" dist/
echo "package: dist/$deb"
[ "$what" = deb ] && exit 0

# The Windows zip: the cross-built player with the package's own data.varo,
# and text files with Windows line ends. Files carry the release's time and
# fixed modes (zip records both; the modes would follow the umask), so one
# tree gives the same zip.
scripts/windows-build.sh
zip_dir=$stage/win64
mkdir -p "$zip_dir"
cp build-win64/varo.exe "$zip_dir/"
dpkg-deb --fsys-tarfile "dist/$deb" | tar -xO ./usr/share/games/varo/data.varo > "$zip_dir/data.varo"
sed "s/@VERSION@/$version/g; s/\$/\r/" packaging/windows/README.txt > "$zip_dir/README.txt"
{ cat LICENSE; echo; cat packaging/windows/THIRD-PARTY.txt; } | sed 's/$/\r/' > "$zip_dir/LICENSE.txt"
released=$(cd "$stage/varo-$version" && dpkg-parsechangelog -S Timestamp)
touch -d "@$released" "$zip_dir"/*
chmod 0644 "$zip_dir"/*
chmod 0755 "$zip_dir/varo.exe"
zip=varo-$version-win64.zip
(cd "$zip_dir" && TZ=UTC zip -q -X "../../dist/$zip" varo.exe data.varo README.txt LICENSE.txt)
echo "package: dist/$zip"

# The Windows installer: the zip's files in an MSI, with the release's time.
msi=varo-$version-win64.msi
scripts/windows-installer.sh "$version" "$zip_dir" "$released" "dist/$msi"
echo "package: dist/$msi"

# The web zip: the page, its script and WebAssembly with the package's own
# data.varo. Each file has the release's time and the same mode, and they go
# in one order, so one tree gives the same zip.
scripts/web-build.sh
web_dir=$stage/web
mkdir -p "$web_dir"
cp build-web/web/index.html build-web/web/varo.js build-web/web/varo.wasm "$web_dir/"
cp "$zip_dir/data.varo" "$web_dir/"
{ cat LICENSE; echo; cat packaging/web/THIRD-PARTY.txt; } > "$web_dir/LICENSE"
chmod 644 "$web_dir"/*
touch -d "@$released" "$web_dir"/*
zip=varo-$version-web.zip
(cd "$web_dir" && TZ=UTC zip -q -X "../../dist/$zip" index.html varo.js varo.wasm data.varo LICENSE)
echo "package: dist/$zip"

# The one-file page, from the very files in the zip.
single=varo-$version-web-single.html
python3 packaging/web/single_page.py "$web_dir" "dist/$single"
echo "package: dist/$single"
