// Sil: a snail with a big spiral shell, gliding to the right.

#include <cmath>

#include "cast.h"
#include "paint.h"

namespace {

void draw_spiral(BITMAP *c, int cx, int cy, double outer, int width, int colour)
{
    for (double t = 0; t < 4.2 * M_PI; t += 0.02) {
        const double r = outer * (1.0 - t / (4.6 * M_PI));
        circlefill(c, cx + static_cast<int>(r * std::cos(t + 0.6)),
                   cy + static_cast<int>(r * std::sin(t + 0.6)), width, colour);
    }
}

}  // namespace

void draw_slider(BITMAP *c)
{
    const paint_style body{GRASS, 6, 15, lighting::round, 2};
    // Eye stalks, then the foot and the neck as one soft body.
    paint_limb(c, {184, 80}, {174, 24}, 4, body);
    paint_limb(c, {198, 80}, {210, 28}, 4, body);
    BITMAP *m = begin_shape(c);
    ellipsefill(m, 118, 158, 104, 18, 1);
    ellipsefill(m, 188, 116, 28, 52, 1);
    finish_shape(c, m, body);
    draw_eye(c, 174, 22, 9, 10, 3, 1);
    draw_eye(c, 210, 26, 9, 10, 3, 1);
    draw_smile(c, 200, 114, 12, 9, 3);
    ellipsefill(c, 208, 104, 5, 3, shade(PINK, 10));

    paint_ellipse(c, 96, 92, 72, 70, {ORANGE, 2, 15});
    draw_spiral(c, 96, 92, 60, 2, shade(ORANGE, 3));
    draw_spiral(c, 93, 89, 60, 0, shade(YELLOW, 13));
}
