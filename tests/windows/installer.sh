#!/usr/bin/env bash
# The Windows installer under Wine, as an administrator deploys it, in an X
# server of its own with a Wine desktop of exactly 640 by 480:
#   - over an older version (the same files, a README of its own, built by
#     scripts/windows-installer.sh as the download is), msiexec /i /qn
#     installs, asking nothing, with status 0, and replaces it: into
#     Program Files\varo the zip's four files, byte for byte, and varo.ico
#     with its pictures of 16 to 256 pixels;
#   - the uninstall entry, the only one left, names varo, its version and
#     publisher, and how to remove it; the older version's installer is then
#     refused and changes nothing;
#   - a Start-menu shortcut "varo" to varo.exe, with that folder as its
#     working folder (the player reads data.varo from its working
#     directory) and varo.ico as its icon, starts the film from anywhere:
#     the screen shows the revealed title and Esc ends it;
#   - msiexec /x /qn removes it with status 0, and leaves no file and no
#     registry entry that names varo or either version's product code.
# Usage: installer.sh VARO_MSI VARO_ZIP VARO_TITLE_FRAME
# (VARO_INSTALLER_TRACE=1 runs it under bash -x, to see where it stopped.)
set -euo pipefail

if [ -z "${VARO_INSTALLER_IN_XVFB:-}" ]; then
  export VARO_INSTALLER_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" bash ${VARO_INSTALLER_TRACE:+-x} "$0" "$@"
fi

msi=$(realpath "$1")
zip=$(realpath "$2")
title_frame=$(realpath "$3")
artifacts=${VARO_INSTALLER_ARTIFACTS:-$PWD/windows-installer}
# shellcheck source=tests/windows/wine.sh
. "$(dirname "$0")/wine.sh"
drive_c=$work/prefix/drive_c
folder=$drive_c/Program\ Files/varo

fail() {
  screenshot "$artifacts/at-failure.png" 2> /dev/null || true
  echo "installer: FAIL: $*  (logs in $artifacts)" >&2
  exit 1
}
t0=$SECONDS
note() { echo "installer: [$((SECONDS - t0)) s] $*"; }

# Every file and folder of the prefix's drive C:, and every registry line
# that names the product: what the installer may add, and must take away.
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
product_code=$(property "$msi" ProductCode)
[ -n "$product_code" ] || fail "no ProductCode in $(basename "$msi")"

# The older version: the zip's files, with a README of its own to tell which
# version's files are installed.
unzip -q "$zip" -d "$work/zip"
mkdir "$work/older"
cp "$work/zip"/* "$work/older/"
echo "An older varo." >> "$work/older/README.txt"
older=$work/varo-0.9.0-win64.msi
bash "$(dirname "$0")/../../scripts/windows-installer.sh" 0.9.0 "$work/older" "$(stat -c %Y "$work/zip/varo.exe")" "$older" \
  > "$artifacts/older-build.txt" 2>&1 || fail "the older installer could not be built: $(cat "$artifacts/older-build.txt")"
older_code=$(property "$older" ProductCode)
[ "$older_code" != "$product_code" ] || fail "two versions have one product code, $product_code"

files_of_drive_c() { (cd "$drive_c" && find . | sort); }
# Windows Installer names its registry keys by a product code's digits in
# another order: each of the first three groups reversed, and the pairs of
# the last two swapped.
packed() {
  python3 -c 'import sys; g = sys.argv[1].strip("{}").split("-")
print("".join(x[::-1] for x in g[:3]) + "".join(x[i + 1] + x[i] for x in g[3:] for i in range(0, len(x), 2)))' "$1"
}
registry_naming_it() {
  local code codes=()
  for code in "$product_code" "$older_code"; do
    codes+=(-e "$code" -e "$(echo "$code" | tr -d '{}')" -e "$(packed "$code")")
  done
  # Wine keeps the registry in these files, writing them within a second or so.
  wineserver -w
  grep -a -i -h -F -e varo "${codes[@]}" "$WINEPREFIX"/system.reg "$WINEPREFIX"/user.reg "$WINEPREFIX"/userdef.reg || true
}
# msiexec_quietly LOG ARGUMENTS...: msiexec with no questions, its verbose
# log kept as LOG among the artifacts; sets $status.
msiexec_quietly() {
  local log=$1
  shift
  status=0
  wine msiexec "$@" /qn /l*v 'C:\varo-msiexec.log' > /dev/null 2>&1 || status=$?
  wineserver -w
  cp "$drive_c/varo-msiexec.log" "$artifacts/$log" 2> /dev/null || true
  rm -f "$drive_c/varo-msiexec.log"
}

wine_prefix
note "Wine prefix ready"
files_of_drive_c > "$artifacts/before.txt"
[ -z "$(registry_naming_it)" ] || fail "a fresh prefix already names varo in its registry"

# --- Installed silently, over an older version ---------------------------------
msiexec_quietly older-install.log /i "$(winepath -w "$older")"
[ "$status" = 0 ] || fail "msiexec /i /qn of the older version ended with status $status"
grep -q -x -F 'An older varo.' "$folder/README.txt" 2> /dev/null || fail "the older version did not install"
note "the older version installed"
msiexec_quietly install.log /i "$(winepath -w "$msi")"
[ "$status" = 0 ] || fail "msiexec /i /qn ended with status $status"
(cd "$folder" 2> /dev/null && ls -1) > "$artifacts/installed.txt" || fail "nothing in Program Files\\varo"
[ "$(sort "$artifacts/installed.txt" | tr '\n' ' ')" = "LICENSE.txt README.txt data.varo varo.exe varo.ico " ] ||
  fail "Program Files\\varo holds: $(tr '\n' ' ' < "$artifacts/installed.txt")"
for f in varo.exe data.varo README.txt LICENSE.txt; do
  cmp -s "$work/zip/$f" "$folder/$f" || fail "the installed $f is not the zip's"
done
sizes=$(icotool -l "$folder/varo.ico" | sed 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/' | tr '\n' ' ')
[ "$sizes" = "16x16 32x32 48x48 64x64 128x128 256x256 " ] || fail "varo.ico holds the pictures $sizes"
note "msiexec /i /qn: status 0; Program Files\\varo: $(tr '\n' ' ' < "$artifacts/installed.txt")"

uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code"
entry=$(wine reg query "$uninstall_key" 2> /dev/null | tr -d '\r') || fail "no uninstall entry $uninstall_key"
echo "$entry" > "$artifacts/uninstall-entry.txt"
for value in "DisplayName    REG_SZ    varo" "DisplayVersion    REG_SZ    $(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductVersion\t//p')" \
  "Publisher    REG_SZ    The varo authors" "UninstallString    REG_EXPAND_SZ    MsiExec.exe /X$product_code"; do
  grep -q -F "$value" <<< "$entry" || fail "the uninstall entry lacks '$value': $entry"
done
entries=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null | tr -d '\r' |
  grep -c 'DisplayName    REG_SZ    varo$' || true)
[ "$entries" = 1 ] || fail "$entries uninstall entries name varo after the upgrade"
note "uninstall entry, the only one: $(grep -o 'DisplayName.*' <<< "$entry" | tr -s ' ')"

msiexec_quietly downgrade.log /i "$(winepath -w "$older")"
[ "$status" != 0 ] || fail "the older version's installer went through over the newer one"
wine reg query "$uninstall_key" > /dev/null 2>&1 && cmp -s "$work/zip/README.txt" "$folder/README.txt" ||
  fail "the refused older installer changed what is installed"
note "the older version's installer refused (status $status), nothing changed"

# --- The shortcut starts the film ---------------------------------------------
# Wine puts the shortcuts of an installation for all users into the Start
# menu of the user who runs it; Windows into the one for all users.
shortcut=$(cd "$drive_c" && find . -path '*/Start Menu/Programs/varo.lnk' | head -1)
[ -n "$shortcut" ] || fail "no varo.lnk in a Start menu: $(diff "$artifacts/before.txt" <(files_of_drive_c) | grep lnk)"
shortcut=$drive_c/${shortcut#./}
note "shortcut: ${shortcut#"$drive_c/"}"

# What the shortcut says: its target, working folder and icon (the string
# data of a shell link, after its header, item list and link information).
python3 - "$shortcut" > "$work/shortcut.txt" << 'EOF' || fail "varo.lnk is no shell link: $(cat "$work/shortcut.txt")"
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:4] != b"L\0\0\0":
    sys.exit("no shell link header")
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:    # an item list
    at += 2 + struct.unpack_from("<H", data, at)[0]
target = ""
if flags & 0x2:    # link information, with the target's local path
    size, base = struct.unpack_from("<I", data, at)[0], struct.unpack_from("<I", data, at + 16)[0]
    target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
    at += size
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        strings[name] = data[at + 2:at + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
        at += 2 + 2 * count
print("target=" + target)
print("folder=" + strings.get("folder", ""))
print("icon=" + strings.get("icon", ""))
EOF
cp "$work/shortcut.txt" "$artifacts/shortcut.txt"
grep -q -x -F 'target=C:\Program Files\varo\varo.exe' "$work/shortcut.txt" || fail "the shortcut's target: $(cat "$work/shortcut.txt")"
grep -q -x -F 'folder=C:\Program Files\varo\' "$work/shortcut.txt" || fail "the shortcut's working folder: $(cat "$work/shortcut.txt")"
icon=$(winepath -u "$(sed -n 's/^icon=//p' "$work/shortcut.txt")" 2> /dev/null || true)
[ -n "$icon" ] && cmp -s "$icon" "$folder/varo.ico" || fail "the shortcut's icon is not varo.ico: $(cat "$work/shortcut.txt")"
note "shortcut: $(tr '\n' ' ' < "$work/shortcut.txt")"

# Started as Explorer starts a shortcut, from a folder without data.varo.
# Wine's start does not wait for what a shortcut starts, so the player is
# found among this prefix's processes.
player_pids() {
  local p
  for p in /proc/[0-9]*; do
    tr '\0' '\n' 2> /dev/null < "$p/environ" | grep -q -x -F "WINEPREFIX=$WINEPREFIX" &&
      tr '\0' ' ' 2> /dev/null < "$p/cmdline" | grep -q -F 'varo\varo.exe' && echo "${p#/proc/}"
  done
  return 0
}
"$title_frame" "$folder/data.varo" "$work/title.bmp"
null_sound_device
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && wine start /unix "$shortcut" > "$artifacts/start.txt" 2>&1) ||
  fail "wine start on the shortcut failed: $(cat "$artifacts/start.txt")"
deadline=$((SECONDS + 30))
while [ -z "$(player_pids)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
player=$(player_pids | head -1)
[ -n "$player" ] || fail "the shortcut started no varo.exe"
shows_picture "$work/title.bmp" "$player" "$work/shot.png" ||
  { cp "$work/shot.png" "$artifacts/title-shot.png"; fail "the shortcut's film never showed the revealed title (last: $differing pixels differ)"; }
cp "$work/shot.png" "$artifacts/title-shot.png"
press_escape
deadline=$((SECONDS + 30))
while [ -n "$(player_pids)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
[ -z "$(player_pids)" ] || fail "the film started by the shortcut still runs 30 s after Esc"
note "the shortcut, started from another folder: the revealed title; Esc ends it"

# --- Removed, nothing left ----------------------------------------------------
msiexec_quietly uninstall.log /x "$product_code"
[ "$status" = 0 ] || fail "msiexec /x /qn ended with status $status"
files_of_drive_c > "$artifacts/after.txt"
# The folder where Windows Installer keeps its copies of installers is
# Windows' own: Wine makes it at the first installation.
if ! diff "$artifacts/before.txt" <(grep -v -x -F ./windows/Installer "$artifacts/after.txt") > "$artifacts/left.diff"; then
  fail "msiexec /x left files behind: $(tr '\n' ' ' < "$artifacts/left.diff")"
fi
left=$(registry_naming_it)
[ -z "$left" ] || fail "msiexec /x left registry entries behind: $left"
note "msiexec /x /qn: status 0, no file and no registry entry left"
echo "installer: PASS"
