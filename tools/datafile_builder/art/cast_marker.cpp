// The red map pin stamped wherever Pip and Sil arrive, and the closing
// caption. The finale zooms into the pin's head around its pixel (19, 19),
// so the gold star sits there.

#include <cmath>

#include "cast.h"
#include "lettering.h"
#include "paint.h"

namespace {

void star_mask(BITMAP *mask, int cx, int cy, int outer, int inner)
{
    int xy[20];
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const int r = i % 2 ? inner : outer;
        xy[2 * i] = cx + static_cast<int>(std::lround(r * std::cos(a)));
        xy[2 * i + 1] = cy + static_cast<int>(std::lround(r * std::sin(a)));
    }
    polygon(mask, 10, xy, 1);
}

}  // namespace

void draw_marker(BITMAP *c)
{
    BITMAP *m = begin_shape(c);
    circlefill(m, 19, 19, 15, 1);
    polygon_mask(m, {{7, 28}, {31, 28}, {19, 49}});
    finish_shape(c, m, {RED, 2, 15, lighting::round, 1});
    m = begin_shape(c);
    star_mask(m, 19, 19, 9, 4);
    finish_shape(c, m, {YELLOW, 8, 15, lighting::flat, 1});
    circlefill(c, 11, 10, 2, shade(RED, 15));
}

void draw_caption(BITMAP *c)
{
    const char *line = "THE END";
    // Wide letters: the line has the width of the screen's corner to
    // itself but only 24 rows.
    const double wide = 1.9, high = 1.1;
    BITMAP *m = begin_shape(c);
    const int width = stroke_text_width(line, wide);
    stroke_text(m, line, (c->w - width) / 2, 4, wide, high, 2);
    finish_shape(c, m, {RED, 4, 13, lighting::flat, 1});
    for (int side : {-1, 1}) {
        m = begin_shape(c);
        star_mask(m, c->w / 2 + side * (width / 2 + 18), 12, 9, 4);
        finish_shape(c, m, {YELLOW, 8, 15, lighting::flat, 1});
    }
}
