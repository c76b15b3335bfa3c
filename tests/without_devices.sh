#!/usr/bin/env bash
# Runs a command where no display, X server, sound server, sound card or
# browser is within reach. The test command runs the headless tests this way,
# so that one which reaches for any of them fails here, whatever this machine
# has, instead of passing by luck.
# Usage: tests/without_devices.sh COMMAND [ARGUMENT...]
set -euo pipefail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varo-without-devices.XXXXXX")
child=
finish() {
  rm -rf "$scratch"
}
trap finish EXIT
for signal in INT TERM HUP; do
  # Passed on to the command; once it has ended, this script ends by the
  # same signal.
  trap "[ -n \"\$child\" ] && kill -$signal \$child 2>/dev/null; wait \$child 2>/dev/null; finish; \
trap - $signal EXIT; kill -$signal \$\$" $signal
done

# What starts or reaches a display, a sound server or a browser, first on
# PATH as stand-ins that fail and say what was reached for.
mkdir "$scratch/bin" "$scratch/runtime"
chmod 700 "$scratch/runtime"
for program in Xvfb Xorg Xephyr xvfb-run xdpyinfo xdotool xwd \
               pulseaudio pactl parec paplay pipewire wireplumber pw-cat pw-record aplay arecord \
               chromium firefox firefox-esr wine wine64; do
  cat > "$scratch/bin/$program" <<EOF
#!/bin/sh
echo "$program is out of reach for a headless test; a test that needs it carries the label xvfb, audio or web" >&2
exit 1
EOF
  chmod +x "$scratch/bin/$program"
done
# alsa-lib's default device is a card that is not there.
printf 'pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n' > "$scratch/alsa.conf"

unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS PIPEWIRE_REMOTE
export PATH="$scratch/bin:$PATH" XDG_RUNTIME_DIR="$scratch/runtime" ALSA_CONFIG_PATH="$scratch/alsa.conf" \
       PULSE_SERVER="unix:$scratch/runtime/no-sound-server"
# A process group of its own, so that the command hears SIGINT as a
# foreground one would (a background job of a script ignores it) and gets
# every signal from here.
set -m
"$@" &
child=$!
wait "$child"
