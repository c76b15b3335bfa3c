#!/usr/bin/env bash
# Smoke test of the Windows player under Wine, unpacked from the download
# as a user gets it, in an X server of its own with a Wine desktop of exactly
# 640 by 480:
#   - the executable carries the one 16-colour 32x32 icon, in group 500;
#   - the first choice of the driver chain, the accelerated full-screen
#     DirectDraw driver, sets 640x480 in 256 colours, and the opening shows
#     the title picture in the title palette (screenshot against the frame
#     varo-title-frame draws from the same data.varo);
#     (played in the unpacked folder itself);
#   - Esc held ends the film with status 0;
#   - without data.varo: the load-failure line on standard output and no
#     message box, status 1;
#   - varo.exe alone in its folder, started as from Explorer (no standard
#     output): the load-failure message box, status 1;
#   - without any sound device: the sound-failure message box, status 1;
#   - the private copies the player reads data.varo into: no other program
#     may open them, and a player killed while it holds them leaves none.
# Evidence of the driver and the message box comes from Wine's own traces of
# the DirectDraw and MessageBox calls; the player itself logs nothing.
# Usage: smoke.sh VARO_ZIP VARO_TITLE_FRAME
# (VARO_SMOKE_TRACE=1 runs it under bash -x, to see where it stopped.)
set -euo pipefail

if [ -z "${VARO_SMOKE_IN_XVFB:-}" ]; then
  export VARO_SMOKE_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" bash ${VARO_SMOKE_TRACE:+-x} "$0" "$@"
fi

zip=$(realpath "$1")
title_frame=$(realpath "$2")
artifacts=${VARO_SMOKE_ARTIFACTS:-$PWD/windows-smoke}
# shellcheck source=tests/windows/wine.sh
. "$(dirname "$0")/wine.sh"
unpacked=$work/unpacked
exe=$unpacked/varo.exe
datafile=$unpacked/data.varo

fail() {
  for log in "$work"/*/stderr.txt; do
    [ -e "$log" ] && { grep -a -v -i 'alsa' "$log" > "$artifacts/$(basename "$(dirname "$log")").stderr.txt" || true; }
  done
  screenshot "$artifacts/at-failure.png" || true
  echo "smoke: FAIL: $*  (screenshots and logs in $artifacts)" >&2
  exit 1
}
t0=$SECONDS
note() { echo "smoke: [$((SECONDS - t0)) s] $*"; }

# start_player NAME FOLDER MARKER [explorer]: runs the player with FOLDER as
# its working directory; its stdout, stderr (Wine's traces) and status land
# in $work/NAME. With "explorer" it is started as Explorer starts it: with
# no standard output, in the folder of the executable, which is FOLDER/varo.exe.
# Returns once MARKER, a trace line that shows the start-up is over, is
# written or the player has ended; a start-up that does neither in 45 s is
# stuck (before its patch, the library's window thread could block so).
start_player() {
  local name=$1 folder=$2 marker=$3 how=${4:-console} deadline
  local dir=$work/$name
  mkdir -p "$dir"
  (
    cd "$folder"
    rc=0
    if [ "$how" = explorer ]; then
      timeout 120 wine start /wait /unix "$folder/varo.exe" > "$dir/stdout.txt" 2> "$dir/stderr.txt" || rc=$?
    else
      timeout 120 wine "$exe" > "$dir/stdout.txt" 2> "$dir/stderr.txt" || rc=$?
    fi
    echo "$rc" > "$dir/status.txt"
  ) &
  player=$!
  deadline=$((SECONDS + 45))
  while [ $SECONDS -lt $deadline ]; do
    grep -a -q "$marker" "$work/$name/stderr.txt" 2> /dev/null && return 0
    kill -0 "$player" 2> /dev/null || return 0
    sleep 0.2
  done
  fail "$name: the player's start-up is stuck (no '$marker' after 45 s)"
}

# finish_player NAME EXPECTED_STATUS
finish_player() {
  local dir=$work/$1 status
  wait "$player" || true
  cp "$dir/stdout.txt" "$artifacts/$1.stdout.txt"
  grep -v -i 'alsa' "$dir/stderr.txt" > "$artifacts/$1.stderr.txt" || true
  status=$(cat "$dir/status.txt")
  [ "$status" = "$2" ] || fail "$1: exit status $status, expected $2"
  note "$1: exit status $status"
}

unzip -q "$zip" -d "$unpacked"
note "unpacked $(basename "$zip")"

# --- The executable's resources -------------------------------------------
resources=$(wrestool -l "$exe")
echo "$resources" > "$artifacts/resources.txt"
[ "$(echo "$resources" | wc -l)" = 2 ] || fail "resources other than the icon: $resources"
echo "$resources" | grep -q -- '--type=14 --name=500 ' || fail "no icon group 500: $resources"
echo "$resources" | grep -q -- '--type=3 ' || fail "no icon: $resources"
wrestool -x --type=14 --name=500 "$exe" > "$work/group500.ico"
[ "$(icotool -l "$work/group500.ico")" = '--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16' ] ||
  fail "icon group 500 is not one 32x32 16-colour icon: $(icotool -l "$work/group500.ico")"
note "icon group 500: one 32x32 icon in 16 colours"

# --- Wine: a fresh prefix whose desktop is the 640x480 screen ---------------
wine_prefix
note "Wine prefix ready"

"$title_frame" "$datafile" "$work/title.bmp"
convert "$work/title.bmp" "$artifacts/expected-title.png"

# --- A showing, ended by Esc during the opening ----------------------------
null_sound_device
WINEDEBUG=-all,trace+ddraw start_player film "$unpacked" ddraw2_SetDisplayMode
matched=""
shows_picture "$work/title.bmp" "$player" "$work/shot.png" && matched=yes
cp "$work/shot.png" "$artifacts/title-shot.png"
[ -n "$matched" ] || fail "the screen never showed the revealed title (last: $differing pixels differ)"
note "the screen shows the revealed title, 640x480, in the title palette"
press_escape
finish_player film 0

# Which driver set the mode: the accelerated full-screen driver is the only
# one that switches the display mode and then clears the screen with a
# DirectDraw colour fill. A failed first choice would have been followed by
# the next choice's own mode switch.
trace=$work/film/stderr.txt
modes=$(grep -a 'ddraw2_SetDisplayMode' "$trace" | sed 's/.*width/width/' || true)
[ "$modes" = "width 640, height 480, bpp 8, refresh_rate 0, flags 0." ] ||
  fail "expected one display mode switch to 640x480x8, got: ${modes:-none}"
sed -n '/ddraw2_SetDisplayMode/,$p' "$trace" | grep -a 'ddraw_surface2_Blt' | head -1 | grep -q 'src_surface 0000000000000000, .*flags 0x1000400' ||
  fail "no accelerated colour-fill clear after the mode switch"
note "driver: accelerated full-screen DirectDraw, first choice, 640x480x8"

# --- No data.varo in the working directory ---------------------------------
mkdir "$work/empty"
WINEDEBUG=-all,trace+ddraw,trace+msgbox start_player missing "$work/empty" ddraw2_SetDisplayMode
finish_player missing 1
[ "$(tr -d '\r' < "$work/missing/stdout.txt")" = "Error loading VARO TESSIK data!" ] ||
  fail "missing data.varo: stdout was '$(cat "$work/missing/stdout.txt")'"
grep -a -q 'ddraw2_SetDisplayMode' "$work/missing/stderr.txt" || fail "missing data.varo: no graphics mode was set first"
! grep -a -q 'MSGBOX_OnInit' "$work/missing/stderr.txt" || fail "missing data.varo: a message box, though stdout is there"
note "missing data.varo: mode set, then the load-failure line on stdout, no message box"

# --- No data.varo, started as from Explorer --------------------------------
# answer_box NAME: presses OK on the message box the player shows, and
# prints the box's trace line.
answer_box() {
  local shown
  shown=$(grep -a -m1 'trace:msgbox:MSGBOX_OnInit' "$work/$1/stderr.txt" || true)
  [ -n "$shown" ] || fail "$1: the player ended without a message box"
  sleep 0.5
  screenshot "$artifacts/$1-box.png"
  for _ in 1 2 3 4 5; do   # OK; again if the box had not taken the focus yet
    xdotool key Return
    sleep 1
    kill -0 "$player" 2> /dev/null || break
  done
  echo "$shown"
}
# varo.exe unpacked without data.varo beside it
mkdir "$work/alone"
cp "$exe" "$work/alone/"
WINEDEBUG=-all,trace+msgbox start_player explorer "$work/alone" MSGBOX_OnInit explorer
shown=$(answer_box explorer)
finish_player explorer 1
case "$shown" in
  *'MSGBOX_OnInit L"Error loading VARO TESSIK data!"') ;;
  *) fail "started as from Explorer without data.varo, the message box said: $shown" ;;
esac
[ ! -s "$work/explorer/stdout.txt" ] || fail "started as from Explorer, the player still wrote: $(cat "$work/explorer/stdout.txt")"
note "started as from Explorer without data.varo: message box '${shown#*MSGBOX_OnInit }'"

# --- No sound device at all -----------------------------------------------
no_sound_device
WINEDEBUG=-all,trace+msgbox,trace+ddraw start_player silent "$unpacked" MSGBOX_OnInit
shown=$(answer_box silent)
finish_player silent 1
case "$shown" in
  *'L"Error initialising sound system\n'?*'\n"') ;;
  *) fail "sound failure message box said: $shown" ;;
esac
! grep -a -q 'SetDisplayMode' "$work/silent/stderr.txt" || fail "a graphics mode was set after the sound failure"
note "no sound device: message box '${shown#*MSGBOX_OnInit }', no graphics mode"
# --- The private copies of data.varo ---------------------------------------
# The player reads data.varo into temporary files that Windows deletes when
# they are closed, however the program ends, and that no other program may
# open meanwhile. The player is stopped while it holds them, another program
# tries to read one, and then the player is killed.
null_sound_device
wintemp=$(wine cmd /c echo %TEMP% 2> /dev/null | tr -d '\r')
python3 - "$exe" "$unpacked" "$wintemp" "$(winepath -u "$wintemp")" > "$artifacts/private-copies.txt" 2>&1 <<'EOF' ||
import os, signal, subprocess, sys, time
exe, folder, wintemp, temp = sys.argv[1:]
before = set(os.listdir(temp))
player = subprocess.Popen(["wine", exe], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
held, deadline = [], time.monotonic() + 60
while not held and player.poll() is None and time.monotonic() < deadline:
    held = sorted(set(os.listdir(temp)) - before)
if not held:
    sys.exit("the player was never seen holding a temporary copy (status %s)" % player.poll())
player.send_signal(signal.SIGSTOP)
print("held:", sorted(set(os.listdir(temp)) - before))
other = subprocess.run(["wine", "cmd", "/c", "type", wintemp + "\\" + held[0]],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
refusal = " ".join(other.stderr.split())
print("another program reading it: status %d, %s" % (other.returncode, refusal))
player.kill()
player.wait()
deadline = time.monotonic() + 20
while set(os.listdir(temp)) - before and time.monotonic() < deadline:
    time.sleep(0.1)
left = sorted(set(os.listdir(temp)) - before)
print("left after the kill:", left)
if other.returncode == 0 or "Sharing violation" not in refusal:
    sys.exit("another program could open the private copy")
if left:
    sys.exit("the killed player left %s" % left)
EOF
  fail "private copies: $(tail -1 "$artifacts/private-copies.txt")"
note "private copies: another program refused, none left by a killed player"
echo "smoke: PASS"
