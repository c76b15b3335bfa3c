/*
 * Paints scenery straight onto the caller's canvas, at sizes derived from a few measurements.
 * Clouds, tree crowns and hills are first gathered as colour 1 in a mask from begin_shape, and
 * finish_shape then paints the union in one style, so overlapping parts show no seams. Flowers and
 * specks skip the mask and draw their positions from the caller's scatter; each call advances it,
 * so adding or reordering calls changes what later ones draw.
 */
#include "scenery.h"

void draw_cloud(BITMAP *c, int x, int y, int size)
{
    BITMAP *m = begin_shape(c);
    ellipsefill(m, x, y, size * 2, size * 2 / 3, 1);
    circlefill(m, x - size * 2 / 3, y - size / 3, size * 2 / 3, 1);
    circlefill(m, x + size / 3, y - size / 2, size * 4 / 5, 1);
    circlefill(m, x + size * 4 / 3, y - size / 5, size / 2, 1);
    finish_shape(c, m, {SKY, 9, 15, lighting::flat, 1});
}

void draw_tree(BITMAP *c, int x, int ground, int height)
{
    const int trunk = height / 10;
    paint_polygon(c, {{x - trunk, ground}, {x - trunk * 2 / 3, ground - height / 2},
                      {x + trunk * 2 / 3, ground - height / 2}, {x + trunk, ground}},
                  {BARK, 1, 12, lighting::flat, 2});
    // The top disc just reaches ground - height. For height 280, r is 70 and the crown comes down
    // to 70 above the ground, hiding the trunk's flat top at 140; the trunk must therefore be
    // painted first.
    const int r = height / 4;
    BITMAP *m = begin_shape(c);
    circlefill(m, x, ground - height + r, r, 1);
    circlefill(m, x - r * 3 / 4, ground - height + r * 2, r * 4 / 5, 1);
    circlefill(m, x + r * 3 / 4, ground - height + r * 2, r * 4 / 5, 1);
    circlefill(m, x, ground - height + r * 2, r, 1);
    finish_shape(c, m, {LEAF, 1, 14});
}

void draw_hill(BITMAP *c, int cx, int top, int half_width, const paint_style &style)
{
    BITMAP *m = begin_shape(c);
    // Only the upper half of the ellipse shapes the crest, since the rectangle fills from its
    // centre row to the canvas bottom.
    ellipsefill(m, cx, top + half_width / 2, half_width, half_width / 2, 1);
    rectfill(m, cx - half_width, top + half_width / 2, cx + half_width, c->h - 1, 1);
    finish_shape(c, m, style);
}

void draw_flowers(BITMAP *c, scatter &seed, int x0, int y0, int x1, int y1, int count)
{
    static constexpr ramp petals[] = {RED, YELLOW, PINK, PURPLE, SKY};
    for (int i = 0; i < count; ++i) {
        const int x = x0 + seed.below(x1 - x0), y = y0 + seed.below(y1 - y0);
        // Size grows from 2 at the top of the rectangle to 5 near the bottom, for depth.
        const int size = 2 + (y - y0) * 4 / (y1 - y0 + 1);
        const ramp colour = petals[seed.below(5)];
        // The stem hangs below (x, y), so a flower near y1 reaches past the rectangle; petals and
        // centre then cover its upper end.
        line(c, x, y, x, y + size * 2, shade(GRASS, 4));
        for (int p = 0; p < 4; ++p)
            circlefill(c, x + (p % 2 ? size : -size) / 2 * (p < 2 ? 1 : -1),
                       y + (p % 2 ? 0 : size) / 2 * (p < 2 ? 1 : -1), size * 2 / 3 + 1,
                       shade(colour, 12 + p % 2));
        circlefill(c, x, y, size / 2, shade(YELLOW, 14));
    }
}

void draw_specks(BITMAP *c, scatter &seed, int x0, int y0, int x1, int y1, int count,
                 ramp colours, int dark, int light)
{
    for (int i = 0; i < count; ++i) {
        const int x = x0 + seed.below(x1 - x0), y = y0 + seed.below(y1 - y0);
        // Strokes grow from 1 to 5 pixels towards y1, and lean by at most one pixel either way.
        const int length = 1 + (y - y0) * 5 / (y1 - y0 + 1);
        line(c, x, y, x + seed.below(3) - 1, y - length, shade(colours, i % 2 ? dark : light));
    }
}
