// The screen's colours as a display shows them.
#pragma once

#include <allegro.h>

// A 6-bit palette level as 8 bits, the way the library widens it for a
// true-colour display: (v << 2) | (v >> 4), so 63 becomes 255.
inline unsigned char widened(unsigned char v)
{
    return static_cast<unsigned char>((v << 2) | (v >> 4));
}

// The palette as 256 red, green, blue byte triples.
void widen_palette(const RGB *palette, unsigned char out[256 * 3]);
