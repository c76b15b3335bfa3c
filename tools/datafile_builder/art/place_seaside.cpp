// The seaside in the late afternoon: the sea, a sandy beach and a
// lighthouse on its rocks. The sky is open (colour 0).

#include <cmath>

#include "cast.h"
#include "scenery.h"

namespace {

// Draws two mirrored wings outwards from (x, y) as half sine arcs that start and end at row y and
// rise span / 3 in the middle. With span 12, t = 6 lies 6 pixels to the side and 4 rows up.
void draw_gull(BITMAP *c, int x, int y, int span)
{
    for (int side : {-1, 1})
        for (int t = 0; t <= span; ++t) {
            const double a = t * M_PI / span;
            circlefill(c, x + side * t, y - static_cast<int>(std::sin(a) * span / 3), 1, INK);
        }
}

void draw_lighthouse(BITMAP *c)
{
    paint_ellipse(c, 560, 332, 70, 30, {STONE, 2, 12, lighting::round, 2});
    paint_ellipse(c, 610, 344, 40, 22, {STONE, 1, 10, lighting::round, 2});
    const int top = 110, bottom = 320;
    auto left = [&](int y) { return 532 + (y - bottom) * 12 / (bottom - top) + 0; };
    auto right = [&](int y) { return 596 - (y - bottom) * 12 / (bottom - top); };
    paint_polygon(c, {{left(bottom), bottom}, {left(top), top}, {right(top), top}, {right(bottom), bottom}},
                  {STONE, 8, 15, lighting::flat, 2});
    // The corners come from the same edge functions as the tower, so the stripes end flush with
    // its sides.
    for (int band = top + 26; band < bottom; band += 60)
        paint_polygon(c, {{left(band), band}, {right(band), band}, {right(band + 28), band + 28},
                          {left(band + 28), band + 28}},
                      {RED, 4, 13, lighting::flat, 1});
    paint_polygon(c, {{530, top}, {598, top}, {598, top - 8}, {530, top - 8}}, {STONE, 2, 10, lighting::flat, 2});
    paint_polygon(c, {{542, top - 8}, {586, top - 8}, {586, top - 40}, {542, top - 40}},
                  {YELLOW, 10, 15, lighting::round, 2});
    paint_polygon(c, {{536, top - 40}, {592, top - 40}, {564, top - 66}}, {RED, 3, 13, lighting::flat, 2});
    paint_polygon(c, {{556, 260}, {572, 260}, {572, 300}, {556, 300}}, {BARK, 2, 9, lighting::flat, 1});
}

// Gathers five strokes in one mask, so that the arms are finished as a single shape with no joins
// at the centre. The first arm points up, since y grows downwards and the angle starts at -90
// degrees; the others follow every 72 degrees.
void draw_starfish(BITMAP *c, int cx, int cy, int r)
{
    BITMAP *m = begin_shape(c);
    for (int i = 0; i < 5; ++i) {
        const double a = -M_PI / 2 + i * 2 * M_PI / 5;
        thick_line(m, {cx, cy}, {cx + static_cast<int>(r * std::cos(a)), cy + static_cast<int>(r * std::sin(a))},
                   r / 4, 1);
    }
    finish_shape(c, m, {ORANGE, 4, 14, lighting::round, 2});
}

}  // namespace

void draw_seaside(BITMAP *c)
{
    draw_cloud(c, 100, 60, 28);
    draw_cloud(c, 400, 96, 20);
    draw_gull(c, 250, 60, 12);
    draw_gull(c, 290, 80, 9);
    // A far island on the horizon.
    paint_ellipse(c, 150, 204, 80, 14, {LEAF, 3, 8, lighting::flat, 0});
    // The island spans rows 190 to 218, and painting the sea after it leaves only the part above
    // row 200 showing.
    dither_gradient(c, 0, 200, LAST_X, LAST_Y, WATER, 7, 13);
    scatter seed{2024};
    for (int i = 0; i < 90; ++i) {
        const int x = seed.below(SCREEN_W_PX), y = 206 + seed.below(120);
        // Glints lengthen towards the viewer: 4 pixels at row 206, 16 at row 325.
        const int len = 4 + (y - 200) / 10;
        hline(c, x, y, x + len, shade(WATER, 14 - seed.below(2)));
    }
    // The lighthouse comes before the beach, so that the sand buries the foot of its rocks: at x =
    // 560 the hill's edge lies near row 342.
    draw_lighthouse(c);
    draw_hill(c, 300, 318, 720, {SAND, 6, 14, lighting::flat, 0});
    // Foam where the waves run up the sand.
    for (int x = 0; x < 520; ++x) {
        // The waterline swings up to 4 rows about row 318 and repeats roughly every 113 pixels.
        // Past x = 400 it also drops a row every 6 pixels, 16 rows by x = 500, because the sand
        // falls away there.
        const int y = 318 + static_cast<int>(4 * std::sin(x / 18.0)) + (x > 400 ? (x - 400) / 6 : 0);
        vline(c, x, y - 2, y + 1, WHITE);
        putpixel(c, x, y + 2, shade(WATER, 12));
    }
    draw_specks(c, seed, 0, 340, LAST_X, LAST_Y, 500, SAND, 5, 15);
    draw_starfish(c, 470, 440, 18);
    draw_starfish(c, 60, 400, 12);
    for (int i = 0; i < 6; ++i)
        paint_ellipse(c, seed.below(600) + 20, 370 + seed.below(100), 6, 4, {PINK, 6, 15, lighting::round, 1});
}
