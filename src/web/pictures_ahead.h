// The pictures the film makes ahead of the display, kept until the display's
// instant passes them. Each is kept as what changed since the one before it:
// the rows of the screen that differ and, when it differs, the palette; most
// frame steps move a few sprites, and a fade moves the palette alone.
#pragma once

#include <allegro.h>

#include <cstdint>

// A new showing: nothing kept, nothing shown yet.
void forget_pictures_ahead();
// The screen and palette as they stand hold from film time from_us on (until
// the next picture kept).
void keep_picture_from(std::int64_t from_us, const BITMAP *screen, const RGB *palette);
// Brings the shown picture to the one in force at film time at_us (the first
// picture kept, when at_us comes before it); true when that changed it.
bool bring_shown_picture_to(std::int64_t at_us);
// The shown picture: SCREEN_W_PX by SCREEN_H_PX colour indices, row after row.
const unsigned char *shown_pixels();
const RGB *shown_palette();
// The film time from which the shown picture holds.
std::int64_t shown_picture_from_us();
