// Palette transitions. Each acts on the whole display and leaves the pixels
// alone; every fade blocks until its target palette is in force.
#pragma once

#include <allegro.h>

// All black until the second act fills it; all white from then on.
extern PALETTE white_palette;

const RGB *film_palette();   // DAT_FILM_PALETTE
const RGB *title_palette();  // DAT_TITLE_PALETTE

// A fade's speed, in the library's unit: a fade walks 64 steps from its
// start palette to its target, `speed` of them every two retraces of the
// library's 70 Hz clock, so that a fade at speed s takes ceil(128 / s)
// retraces and one more for the target: 10 takes 14, 200 ms. The film's
// fades are named for how long they take; another length is another name
// here (5 takes 27 retraces, 386 ms).
enum fade_speed : int {
    FADE_71_MS = 32,    //  5 retraces
    FADE_143_MS = 15,   // 10
    FADE_171_MS = 12,   // 12
    FADE_200_MS = 10,   // 14
};

void fill_white_palette();
void film_set_palette(const RGB *palette);
void film_fade_in(fade_speed speed);           // black to the film palette
void film_fade_out(fade_speed speed);          // the palette in force to black
void fade_to_white(fade_speed speed);          // the film palette to white
void fade_back_from_white(fade_speed speed);   // white to the film palette
// Fades to white, holds, composes the next picture with `compose_next` and
// presents it unseen, then fades back from white onto it.
void white_flash(void (*compose_next)());
