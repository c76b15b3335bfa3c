#!/usr/bin/env bash
# Redraws the program icon: a yellow V on a strip of film, drawn from shapes
# on a 32 by 32 grid without anti-aliasing or fonts, so every run gives the
# same pixels.
#   - src/shell/varo.ico, the Windows player's icon: 32 by 32 in 16 colours
#     (4 bits a pixel);
#   - packaging/icons/varo-N.png, the desktop icons at N = 16 ... 256: the
#     same shapes scaled, in the same colours;
#   - packaging/windows/varo.ico, the Windows installer's icon for the
#     Start-menu shortcut and the uninstall entry: those six in one file, the
#     256 px one kept as PNG as Windows expects it.
# Needs ImageMagick and icoutils (scripts/install-deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# draw SIZE OUT.png: the grid's shapes at SIZE pixels a side. A rectangle
# covers whole grid cells; a polygon's corners sit at cell centres.
draw() {
  local size=$1 out=$2 holes=() x
  rect() {
    awk -v n="$size" -v x1="$1" -v y1="$2" -v x2="$3" -v y2="$4" 'function at(v) { return int(v * n / 32 + 0.5) }
      BEGIN { printf "rectangle %d,%d %d,%d", at(x1), at(y1), at(x2 + 1) - 1, at(y2 + 1) - 1 }'
  }
  polygon() {
    awk -v n="$size" -v points="$*" 'BEGIN { printf "polygon"; count = split(points, p, " ")
      for (i = 1; i <= count; i++) { split(p[i], xy, ","); printf " %.2f,%.2f", (xy[1] + 0.5) * n / 32 - 0.5, (xy[2] + 0.5) * n / 32 - 0.5 } }'
  }
  for x in 2 8 14 20 26; do
    holes+=(-draw "$(rect "$x" 1 $((x + 3)) 3)" -draw "$(rect "$x" 28 $((x + 3)) 30)")
  done
  convert -size "${size}x${size}" xc:'#000000' +antialias \
    -fill '#202060' -draw "$(rect 0 5 31 26)" \
    -fill '#c0c0c0' "${holes[@]}" \
    -fill '#ffd800' -draw "$(polygon 6,7 12,7 16,18 20,7 26,7 18,25 14,25)" \
    -colors 16 -type Palette PNG8:"$out"
}

draw 32 "$work/varo.png"
icotool -c -b 4 -o src/shell/varo.ico "$work/varo.png"
icotool -l src/shell/varo.ico

for size in 16 32 48 64 128 256; do
  draw "$size" "$work/varo-$size.png"
  # Without the date chunks every run writes the same bytes.
  convert "$work/varo-$size.png" -define png:exclude-chunks=date,time PNG8:"packaging/icons/varo-$size.png"
  identify packaging/icons/varo-$size.png
done

sizes=()
for size in 16 32 48 64 128; do sizes+=("packaging/icons/varo-$size.png"); done
icotool -c -o packaging/windows/varo.ico "${sizes[@]}" -r packaging/icons/varo-256.png
icotool -l packaging/windows/varo.ico
