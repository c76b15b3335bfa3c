// Pieces of scenery that more than one place uses.
#pragma once

#include <allegro.h>

#include "paint.h"

void draw_cloud(BITMAP *canvas, int x, int y, int size);
// A round-crowned tree standing on `ground`, `height` pixels tall.
void draw_tree(BITMAP *canvas, int x, int ground, int height);
// A hill whose top is at (cx, top), `half_width` wide each way.
void draw_hill(BITMAP *canvas, int cx, int top, int half_width, const paint_style &style);
// Small flowers strewn over a rectangle.
void draw_flowers(BITMAP *canvas, scatter &seed, int x0, int y0, int x1, int y1, int count);
// Short strokes of a darker and a lighter shade, for grass, sand or gravel.
void draw_specks(BITMAP *canvas, scatter &seed, int x0, int y0, int x1, int y1, int count,
                 ramp colours, int dark, int light);
