# Sourced by the tests that play the Windows player under Wine, in an X
# server of their own whose screen is 640 by 480: a fresh Wine prefix whose
# desktop is that screen, sound devices, screenshots and the wait for the
# revealed title. The test sets $artifacts (what it keeps for a failure)
# first, and defines fail; this makes $work, its scratch folder, and ends
# Wine and removes $work when the test ends.

rm -rf "$artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
cleanup() {
  wineserver -k 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEARCH=win64 HOME=$work/home WINEDEBUG=-all
# No Mono or Gecko install prompts, no menu entries on this machine for the
# prefix's shortcuts; a crash ends the run instead of waiting in the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
mkdir -p "$HOME"

# wine_prefix: a fresh prefix whose desktop is the 640x480 screen.
wine_prefix() {
  wineboot -i > "$artifacts/wineboot.log" 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f > /dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f > /dev/null 2>&1
  wineserver -w
}

# Without a sound device the library's autodetection fails; a null ALSA
# device gives DirectSound something to open.
null_sound_device() { printf 'pcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$HOME/.asoundrc"; }
no_sound_device() { rm -f "$HOME/.asoundrc"; }

screenshot() { xwd -root -silent | convert xwd:- "$1"; }

# shows_picture EXPECTED PID SHOT: waits up to 120 s, while PID runs, for the
# screen to show the picture EXPECTED; the last screenshot lands in SHOT.
# Sets $differing to the count of differing pixels last seen.
shows_picture() {
  local expected=$1 pid=$2 shot=$3 deadline=$((SECONDS + 120))
  while [ $SECONDS -lt $deadline ]; do
    screenshot "$shot"
    # Palette values widen from 6 to 8 bits with rounding that may differ by one.
    differing=$(compare -metric AE -fuzz 1% "$shot" "$expected" null: 2>&1 || true)
    [ "$differing" = 0 ] && return 0
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.1
  done
  return 1
}

# press_escape: Esc held long enough for the player's keyboard poll to see it.
press_escape() {
  xdotool keydown Escape
  sleep 0.3
  xdotool keyup Escape
}
