// The screen's 8-bit pictures in the raw layouts ffmpeg takes.
#pragma once

#include <allegro.h>

#include <cstddef>

#include "output_kinds.h"

// A side of `full` pixels resized by `scale`, even (as H.264 in 4:2:0
// needs) and at least 2.
int scaled_length(int full, double scale);

// Bytes of one picture of `width` by `height` in `layout`.
std::size_t layout_bytes(pixel_layout layout, int width, int height);
// The four-character name ffmpeg knows the layout by.
const char *layout_fourcc(pixel_layout layout);

// `pixels` holds width * height palette indices, row after row.
// YUV is BT.601 in limited range; in 4:2:0 each chroma sample is the mean
// of its 2 by 2 pixels, in 4:4:4 every pixel has its own; RGB is the
// palette's colours as a display shows them.
void convert_picture(pixel_layout layout, const unsigned char *pixels, int width, int height, const RGB *palette,
                     unsigned char *out);
