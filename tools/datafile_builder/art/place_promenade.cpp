// The promenade along the sea wall. Everything above the wall is open
// (colour 0), so the seaside that was on the screen before stays in view
// behind the wall; the wall and the paving, where Tok walks, are solid,
// so that he leaves no trail.

#include "cast.h"
#include "scenery.h"

namespace {

void draw_lamp(BITMAP *c, int x)
{
    paint_polygon(c, {{x - 5, 110}, {x + 5, 110}, {x + 8, 400}, {x - 8, 400}}, {STEEL, 0, 8, lighting::flat, 2});
    paint_ellipse(c, x, 404, 16, 6, {STEEL, 0, 8, lighting::flat, 2});
    paint_polygon(c, {{x - 16, 74}, {x + 16, 74}, {x + 10, 110}, {x - 10, 110}}, {YELLOW, 9, 15, lighting::round, 2});
    paint_polygon(c, {{x - 20, 74}, {x + 20, 74}, {x, 58}}, {STEEL, 0, 8, lighting::flat, 2});
}

}  // namespace

void draw_promenade(BITMAP *c)
{
    // Sea wall: a coping stone, then courses of blocks.
    paint_polygon(c, {{0, 222}, {LAST_X, 222}, {LAST_X, 236}, {0, 236}}, {STONE, 7, 15, lighting::flat, 1});
    dither_gradient(c, 0, 237, LAST_X, 330, STONE, 8, 5);
    for (int row = 0, y = 237; y < 330; ++row, y += 23) {
        hline(c, 0, y, LAST_X, shade(STONE, 3));
        for (int x = (row % 2) * 30; x < SCREEN_W_PX; x += 60)
            vline(c, x, y, y + 22, shade(STONE, 3));
    }
    // Paving: joints that widen towards us.
    dither_gradient(c, 0, 331, LAST_X, LAST_Y, SAND, 9, 12);
    hline(c, 0, 331, LAST_X, INK);
    for (int y = 331, step = 12; y < SCREEN_H_PX; y += step, step += 6)
        hline(c, 0, y, LAST_X, shade(SAND, 5));
    for (int x = -400; x < 1040; x += 80)
        line(c, 320 + (x - 320) * 3 / 10, 331, x, LAST_Y, shade(SAND, 5));
    // Planters along the wall.
    scatter seed{99};
    for (int x : {200, 380, 560}) {
        paint_polygon(c, {{x - 40, 300}, {x + 40, 300}, {x + 34, 336}, {x - 34, 336}}, {BARK, 2, 12, lighting::flat, 2});
        draw_flowers(c, seed, x - 34, 286, x + 34, 300, 10);
    }
    draw_lamp(c, 100);
    draw_lamp(c, 470);
}
