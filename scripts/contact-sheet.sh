#!/usr/bin/env bash
# Plays the film once under a virtual display, screenshots it all the way
# through and lays a frame of every scene out in docs/contact-sheet.png.
#
#   scripts/contact-sheet.sh [output.png]
#
# Needs the build (build/varo and build/data.varo), Xvfb, xwd, xdotool and
# ImageMagick, all installed by scripts/install-deps.sh. It takes about a
# minute and a half and half a gigabyte of temporary space. With
# CONTACT_SHOTS set to a folder the screenshots are kept there, and taken
# again only when it holds none (to try other moments without replaying).
#
# The film's pace depends on how busy the machine is, so every moment is
# timed from the first screenshot of its scene, found by the colour of one
# pixel that only that scene shows at full brightness (ANCHORS). After a
# change to the artwork, read the new colours off a screenshot with
#   convert shot.png -format '%[hex:p{X,Y}]' info:
set -euo pipefail
cd "$(dirname "$0")/.."

# name|x|y|colour
ANCHORS=(
  "title|10|10|301C65"        # dawn sky near the top-left corner, once the reveal is over
  "meadow|20|20|6DA2EB"       # the meadow's sky
  "garden|507|120|CB1C24"     # the cottage roof
  "host|100|292|DB2028"       # Varo's bow tie
  "forest|20|20|61381C"       # leaves
  "seaside|560|200|DB2028"    # the lighthouse
  "promenade|320|280|656575"  # the sea wall
  "headless|201|249|9A9AAA"   # the garden where Kessi's head was: she has come apart
  "armless|250|300|AEAEBA"    # the garden where Tok stood: he is leaving
  "finale|20|20|0C0C28"       # colour 0, the dark ground of the zooms
  "caption|20|20|86BEFB"      # colour 1, the ground of the closing line
)
# anchor|seconds after it|caption; each anchor is looked for from the shot
# before on, so "host" is the host scene of the act at hand, and moments
# in a row with the same anchor share it.
MOMENTS=(
  "title|-0.7|opening: the title reveal"
  "title|0.5|opening: VARO TESSIK"
  "meadow|1.3|act 1: Pip hops into the meadow"
  "meadow|5.0|act 1: Sil arrives, the pin is stamped"
  "garden|1.33|act 2: Pip in Varo's garden"
  "garden|5.0|act 2: Sil and the pin"
  "host|0.3|act 2: a white flash, and Varo is there"
  "host|3.5|act 2: Kessi rushes in"
  "forest|1.32|act 3: Pip in the forest"
  "forest|5.6|act 3: Sil and the pin"
  "headless|0.15|act 3: Kessi's body wanders off"
  "seaside|0.45|act 4: Pip at the seaside"
  "seaside|5.0|act 4: Sil and the pin"
  "promenade|0.3|act 5: Tok on the promenade"
  "host|2.0|act 5: the handshake"
  "armless|0.1|act 5: Tok leaves without his arm"
  "finale|1.3|finale: the pin grows"
  "caption|1.0|finale: the closing line"
)

now_ms() { echo $(( ($(date +%s%N) - start) / 1000000 )); }

if [ "${1:-}" = "--on-display" ]; then
  shots=$2
  cd build
  ./varo 2>/dev/null &
  film=$!
  start=$(date +%s%N)
  changed=0
  previous=""
  while kill -0 "$film" 2>/dev/null && [ "$(now_ms)" -lt 200000 ]; do
    shot="$shots/$(now_ms).xwd"
    xwd -root -silent > "$shot"
    # The closing line stays until a key; no other picture of the film
    # stands still for five seconds.
    if [ -n "$previous" ] && cmp -s "$previous" "$shot"; then
      [ $(( $(now_ms) - changed )) -gt 5000 ] && break
    else
      changed=$(now_ms)
    fi
    previous=$shot
  done
  xdotool key space
  for _ in $(seq 50); do kill -0 "$film" 2>/dev/null || exit 0; sleep 0.1; done
  kill "$film"
  exit 0
fi

output=${1:-docs/contact-sheet.png}
[ -x build/varo ] && [ -f build/data.varo ] || { echo "build the player first: cmake -S . -B build && cmake --build build"; exit 1; }
if [ -n "${CONTACT_SHOTS:-}" ]; then
  shots=$CONTACT_SHOTS
  mkdir -p "$shots"
else
  shots=$(mktemp -d)
  trap 'rm -rf "$shots"' EXIT
fi
if ! compgen -G "$shots/*.xwd" > /dev/null; then
  xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" "$0" --on-display "$shots"
fi

# Colour of one pixel of a screenshot, read from the file: after its
# header and colour map come rows of 32-bit pixels, blue first.
pixel() {
  local header colours row
  read -r header < <(od -A n -t u4 --endian=big -N 4 "$1")
  read -r colours < <(od -A n -t u4 --endian=big -j 76 -N 4 "$1")
  read -r row < <(od -A n -t u4 --endian=big -j 48 -N 4 "$1")
  od -A n -t x1 -j $(( header + colours * 12 + $3 * row + $2 * 4 )) -N 3 "$1" |
    awk '{ printf "%s%s%s", toupper($3), toupper($2), toupper($1) }'
}

mapfile -t frames < <(ls "$shots" | grep '\.xwd$' | sort -n | sed 's/\.xwd$//')
# Index of the first frame from $1 on where the anchor $2 shows.
find_anchor() {
  local i=$1 row x y colour
  for row in "${ANCHORS[@]}"; do
    [ "${row%%|*}" = "$2" ] && IFS='|' read -r _ x y colour <<< "$row"
  done
  while [ "$i" -lt "${#frames[@]}" ]; do
    [ "$(pixel "$shots/${frames[$i]}.xwd" "$x" "$y")" = "$colour" ] && { echo "$i"; return; }
    i=$((i + 1))
  done
  echo "no screenshot shows the $2 scene; has the artwork changed? (see ANCHORS)" >&2
  exit 1
}

args=()
from=0
for moment in "${MOMENTS[@]}"; do
  IFS='|' read -r anchor offset caption <<< "$moment"
  [ "$anchor" = "${previous_anchor:-}" ] || found=$(find_anchor "$from" "$anchor")
  previous_anchor=$anchor
  from=$(printf '%s\n' "${frames[@]}" | awk -v at="${frames[$found]}" -v s="$offset" '
    BEGIN { want = at + s * 1000; best = -1 }
    { d = $1 > want ? $1 - want : want - $1; if (best < 0 || d < bd) { best = NR - 1; bd = d } }
    END { print best }')
  best=${frames[$from]}
  echo "$caption: $anchor at ${frames[$found]} ms, shot at $best ms"
  convert "xwd:$shots/$best.xwd" "$shots/$best.png"
  args+=(-label "$caption" "$shots/$best.png")
done
mkdir -p "$(dirname "$output")"
# Halved by sampling, so the film's own colours stay few and the file small.
montage "${args[@]}" -tile 6x -filter point -geometry 320x240+4+4 -pointsize 14 -background '#202028' \
  -fill white "$shots/sheet.png"
convert "$shots/sheet.png" +dither -colors 256 "PNG8:$output"
echo "wrote $output"
