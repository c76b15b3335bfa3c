// The film's pictures and sounds, made by program so that every build
// writes the same bytes.
#pragma once

#include <allegro.h>

// The sprite sheet, at least 4003 by 482, 8-bit, indexing the film palette;
// colour 0 is transparent and colour 1 is the background of keyed frames.
BITMAP *draw_sprite_sheet();
void make_film_palette(PALETTE palette);

// The title picture, 640 by 480, 8-bit, indexing the title palette.
BITMAP *draw_title_picture();
void make_title_palette(PALETTE palette);

// The sound at datafile position 0 to 7.
SAMPLE *synthesize_sample(int position);
