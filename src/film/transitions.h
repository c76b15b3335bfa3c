// Palette transitions. Each acts on the whole display and leaves the pixels
// alone; every fade blocks until its target palette is in force.
#pragma once

#include <allegro.h>

// All black until the second act fills it; all white from then on.
extern PALETTE white_palette;

const RGB *film_palette();   // DAT_FILM_PALETTE
const RGB *title_palette();  // DAT_TITLE_PALETTE

void fill_white_palette();
void film_set_palette(const RGB *palette);
void film_fade_in(int speed);            // black to the film palette
void film_fade_out(int speed);           // the palette in force to black
void fade_to_white(int speed);           // the film palette to white
void fade_back_from_white(int speed);    // white to the film palette
// Fades to white, holds, composes the next picture with `compose_next` and
// presents it unseen, then fades back from white onto it.
void white_flash(void (*compose_next)());
