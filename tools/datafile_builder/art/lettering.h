// Rounded bold capitals drawn as thick strokes, for the title and the
// closing caption.
#pragma once

#include <allegro.h>

// Letters are 10 units wide and 14 high (plus the stroke); a unit is
// `wide` pixels across and `high` pixels down, and strokes are `radius`
// pixels round. Draws `text` with colour 1 on `mask` and returns its
// width in pixels. Letters it does not know are drawn as spaces.
int stroke_text(BITMAP *mask, const char *text, int x, int y, double wide, double high, int radius);
int stroke_text_width(const char *text, double wide);
