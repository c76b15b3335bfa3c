// The pictures the film makes ahead of the display, kept until the display's
// instant passes them. Each is kept as what changed since the one before it:
// in each row of the screen that differs, the pixels from its first to its
// last difference, and, when it differs, the palette; most frame steps move
// a few sprites, and a fade moves the palette alone.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>

// A new showing: nothing kept, nothing shown yet.
void forget_pictures_ahead();
// The screen and palette as they stand hold from film time from_us on (until
// the next picture kept).
void keep_picture_from(std::int64_t from_us, const BITMAP *screen, const RGB *palette);
// The memory the pictures kept and not yet shown take, in bytes.
std::size_t pictures_ahead_bytes();
// Brings the shown picture to the one in force at film time at_us (the first
// picture kept, when at_us comes before it); true when that changed it.
bool bring_shown_picture_to(std::int64_t at_us);
// The shown picture: SCREEN_W_PX by SCREEN_H_PX colour indices, row after row.
const unsigned char *shown_pixels();
const RGB *shown_palette();
// What of the shown picture changed since the last call: the rows
// [*from_row, *to_row) (none when they are equal) and whether the palette
// did; all of it, the first time in a showing.
void take_shown_changes(int *from_row, int *to_row, bool *palette);
// The film time from which the shown picture holds.
std::int64_t shown_picture_from_us();
