// Cel painting on 8-bit bitmaps. A shape is first drawn with colour 1 into
// a mask the size of the canvas (with any of the library's primitives),
// then painted: shaded from a palette ramp with ordered dithering and
// outlined in ink.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <initializer_list>

#include "palette.h"
#include "resources/screen_size.h"

// The last column and row of a full-screen picture (a place or the title).
constexpr int LAST_X = SCREEN_W_PX - 1;
constexpr int LAST_Y = SCREEN_H_PX - 1;

enum class lighting {
    round,  // lit like a ball from the upper left
    flat,   // a gentle fall-off downwards, a lit upper-left rim and a dark lower-right one
};

struct paint_style {
    ramp colours;
    int dark = 2;     // shade at the darkest point
    int light = 14;   // shade at the brightest point
    lighting how = lighting::round;
    int outline = 2;  // ink width around the shape; 0 for none
};

struct point {
    int x, y;
};

// A cleared mask for a shape on `canvas`; finish_shape paints and frees it.
BITMAP *begin_shape(const BITMAP *canvas);
void finish_shape(BITMAP *canvas, BITMAP *mask, const paint_style &style);

// Shapes painted in one go.
void paint_ellipse(BITMAP *canvas, int cx, int cy, int rx, int ry, const paint_style &style);
void paint_polygon(BITMAP *canvas, std::initializer_list<point> corners, const paint_style &style);
void paint_limb(BITMAP *canvas, point from, point to, int radius, const paint_style &style);

// Mask primitives beyond the library's own.
void polygon_mask(BITMAP *mask, std::initializer_list<point> corners);
void thick_line(BITMAP *bmp, point from, point to, int radius, int colour);

// Shades `level_top` to `level_bottom` of a ramp, dithered, down a rectangle.
void dither_gradient(BITMAP *canvas, int x0, int y0, int x1, int y1, ramp colours,
                     int level_top, int level_bottom);

// Raises the shade of every ramp colour inside the mask by `delta` (light
// falling through leaves, say), then frees the mask.
void brighten_shape(BITMAP *canvas, BITMAP *mask, int delta);

// A cartoon eye: white, outlined, with a pupil looking by (dx, dy).
void draw_eye(BITMAP *canvas, int x, int y, int rx, int ry, int dx, int dy);
// A smile: the lower part of an ellipse, in ink, `width` pixels thick.
void draw_smile(BITMAP *canvas, int cx, int cy, int rx, int ry, int width);

// Colour 0 on the outermost ring of pixels, so that a sprite never bleeds
// into its neighbours when drawn masked.
void clear_border(BITMAP *canvas);

// A small fixed-seed generator: the same scatter of flowers on every build.
struct scatter {
    std::uint32_t state;
    int below(int n);   // 0 .. n-1
};
