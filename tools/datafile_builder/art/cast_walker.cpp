// Pip: a round yellow bird who faces us, so she reads the same hopping in
// and hopping back out.

#include "cast.h"
#include "paint.h"

void draw_walker(BITMAP *c)
{
    const paint_style legs{ORANGE, 3, 13, lighting::flat, 2};
    for (int side : {-1, 1}) {
        const int hip = 104 + side * 26;
        paint_limb(c, {hip, 140}, {hip + side * 4, 166}, 5, legs);
        for (int toe : {-12, 0, 12})
            paint_limb(c, {hip + side * 4, 168}, {hip + side * 4 + toe, 174}, 3, legs);
    }
    // Crest feathers, behind the head.
    for (int i = -1; i <= 1; ++i)
        paint_ellipse(c, 104 + i * 14, 28 - (i == 0 ? 8 : 0), 9, 20, {ORANGE, 4, 14});
    // Wings held out as she hops.
    paint_ellipse(c, 34, 100, 24, 36, {YELLOW, 2, 12});
    paint_ellipse(c, 174, 100, 24, 36, {YELLOW, 2, 12});
    paint_ellipse(c, 104, 96, 72, 66, {YELLOW, 3, 15});
    paint_ellipse(c, 104, 120, 44, 36, {SAND, 8, 15, lighting::round, 0});
    draw_eye(c, 82, 74, 15, 18, 2, 3);
    draw_eye(c, 126, 74, 15, 18, -2, 3);
    ellipsefill(c, 60, 102, 10, 6, shade(PINK, 11));
    ellipsefill(c, 148, 102, 10, 6, shade(PINK, 11));
    paint_polygon(c, {{92, 96}, {116, 96}, {104, 116}}, {ORANGE, 4, 14, lighting::flat, 2});
    line(c, 93, 100, 115, 100, INK);
}
