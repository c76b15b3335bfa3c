#!/bin/sh
# Builds datafiles of the film with the library's own dat tool, from the
# project's art, one per row of the table below, into OUT, and names them in
# OUT/manifest.txt. Every one of them must play the film.
# usage: make_conforming.sh DAT VARO_DATAFILE VARO_DAT_EXTRAS PASSWORD OUT
set -eu
dat=$1 builder=$2 extras=$3 password=$4 out=$5

rm -rf "$out"
mkdir -p "$out/sources"
src=$(cd "$out/sources" && pwd)
"$builder" --export="$src"
"$extras" "$src"
# The film as varo-datafile writes it, under the same password, to compare with.
mkdir -p "$out/reference"
VARO_DATAFILE_PASSWORD=$password "$builder" "$out/reference/data.varo"
cd "$src"

# dat takes each object's name from its file's name, and an object added
# under a name the file already has replaces it: extras get names of their own.
cp markers_sound.wav extra_sound.wav
cp film_palette.pcx extra_palette.pcx
for depth in 15 16 24 32; do
  cp walker.pcx "walker_$depth.pcx"
  cp walker.pcx "walker_rle_$depth.pcx"
done

# The film's twelve objects in order, as objects.txt lists them, each run of
# one type added in one call.
film() {  # COMPRESSION STRIP FILE
  run_type="" run_files=""
  while read -r file type; do
    if [ "$type" != "$run_type" ] && [ -n "$run_files" ]; then
      # shellcheck disable=SC2086
      "$dat" -n0 -c"$1" -s"$2" -007 "$password" "$3" -a -t "$run_type" -bpp 8 $run_files > /dev/null
      run_files=""
    fi
    run_type=$type run_files="$run_files $file"
  done < objects.txt
  # shellcheck disable=SC2086
  "$dat" -n0 -c"$1" -s"$2" -007 "$password" "$3" -a -t "$run_type" -bpp 8 $run_files > /dev/null
}

add() {  # FILE COMPRESSION TYPE DEPTH SOURCE
  "$dat" -n0 -c"$2" -s1 -007 "$password" "$1" -a -t "$3" -bpp "$4" "$5" > /dev/null
}

# A datafile nested inside: written in the clear, as dat reads it when adding it.
"$dat" -n0 -c1 -s1 nested.dat -a -t BMP -bpp 8 walker.pcx > /dev/null
"$dat" -n0 -c1 -s1 nested.dat -a -t SAMP extra_sound.wav > /dev/null

# Whole-file compression (c2), each object compressed alone (c1), or none
# (c0); names kept unless stripped (s2); every property kept (s0), which
# also adds the grabber's own information object.
film 0 1 "$out/c0.varo"
film 1 1 "$out/c1.varo"
film 2 1 "$out/c2.varo"
film 2 2 "$out/c2_no_names.varo"
film 0 0 "$out/c0_all_properties.varo"
"$dat" -n0 -c0 -s0 -007 "$password" "$out/c0_all_properties.varo" '*' COMMENT=varo > /dev/null

# One extra object of each kind after the twelfth, on each-object compression.
# name | type | colour depth | source
while IFS='|' read -r name type depth source; do
  cp "$out/c1.varo" "$out/extra_$name.varo"
  add "$out/extra_$name.varo" 1 "$type" "$depth" "$source"
done << 'EOF'
sample|SAMP|8|extra_sound.wav
bitmap|BMP|8|walker.pcx
palette|PAL|8|extra_palette.pcx
font_mono|FONT|8|font_mono.pcx
font_coloured|FONT|8|font_coloured.pcx
rle_sprite|RLE|8|walker.pcx
compiled_sprite|CMP|8|walker.pcx
mode_x_compiled_sprite|XCMP|8|walker.pcx
midi|MIDI|8|tune.mid
data|DATA|8|notes.txt
custom_kind|NOTE|8|notes.txt
datafile|FILE|8|nested.dat
EOF

# Every kind at once, and pictures in every colour depth, uncompressed.
cp "$out/c0.varo" "$out/every_kind.varo"
for row in SAMP:extra_sound.wav BMP:walker.pcx PAL:extra_palette.pcx FONT:font_mono.pcx \
           MIDI:tune.mid DATA:notes.txt NOTE:notes.txt FILE:nested.dat; do
  add "$out/every_kind.varo" 0 "${row%%:*}" 8 "${row#*:}"
done
for depth in 15 16 24 32; do
  add "$out/every_kind.varo" 0 BMP "$depth" "walker_$depth.pcx"
  add "$out/every_kind.varo" 0 RLE "$depth" "walker_rle_$depth.pcx"
done

cd "$out"
ls -- *.varo | sed 's/\.varo$//' > manifest.txt
