/*
 * Spreads the palette's entries into one flat byte array: entry 255 fills bytes 765 to 767.
 */
#include "screen_colours.h"

void widen_palette(const RGB *palette, unsigned char out[256 * 3])
{
    for (int i = 0; i < 256; ++i) {
        out[i * 3] = widened(palette[i].r);
        out[i * 3 + 1] = widened(palette[i].g);
        out[i * 3 + 2] = widened(palette[i].b);
    }
}
