#!/usr/bin/env bash
# Redraws the player's program icon, src/shell/varo.ico: 32 by 32 in 16
# colours (4 bits a pixel), a yellow V on a strip of film. Drawn from
# shapes only, without anti-aliasing or fonts, so every run gives the same
# pixels. Needs ImageMagick and icoutils (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

holes=()
for x in 2 8 14 20 26; do
  holes+=(-draw "rectangle $x,1 $((x + 3)),3" -draw "rectangle $x,28 $((x + 3)),30")
done
convert -size 32x32 xc:'#000000' +antialias \
  -fill '#202060' -draw 'rectangle 0,5 31,26' \
  -fill '#c0c0c0' "${holes[@]}" \
  -fill '#ffd800' -draw 'polygon 6,7 12,7 16,18 20,7 26,7 18,25 14,25' \
  -colors 16 -type Palette PNG8:"$work/varo.png"
icotool -c -b 4 -o src/shell/varo.ico "$work/varo.png"
icotool -l src/shell/varo.ico
