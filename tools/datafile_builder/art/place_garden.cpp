// Varo's garden: his red-roofed cottage, a picket fence and the hills
// beyond. The sky is open (colour 0), so the film's background colour is
// the sky; nothing below row 200 is open, so that Kessi, racing in over
// uncleared frames, leaves no trail.

#include "cast.h"
#include "scenery.h"

namespace {

void draw_window(BITMAP *c, int x, int y)
{
    paint_polygon(c, {{x, y}, {x + 40, y}, {x + 40, y + 40}, {x, y + 40}}, {WATER, 4, 13, lighting::flat, 2});
    rectfill(c, x + 19, y, x + 21, y + 40, WHITE);
    rectfill(c, x, y + 19, x + 40, y + 21, WHITE);
    rect(c, x - 3, y - 3, x + 43, y + 43, WHITE);
    rectfill(c, x - 6, y + 44, x + 46, y + 49, shade(BARK, 8));
}

}  // namespace

void draw_garden(BITMAP *c)
{
    draw_cloud(c, 120, 60, 26);
    draw_cloud(c, 470, 36, 18);
    rectfill(c, 0, 200, LAST_X, LAST_Y, shade(LEAF, 6));
    draw_hill(c, 90, 176, 240, {LEAF, 4, 10, lighting::flat, 0});
    draw_hill(c, 400, 188, 280, {LEAF, 3, 9, lighting::flat, 0});
    draw_hill(c, SCREEN_W_PX, 170, 160, {LEAF, 4, 10, lighting::flat, 0});
    draw_tree(c, 330, 282, 150);

    // Cottage.
    paint_polygon(c, {{552, 150}, {580, 150}, {580, 92}, {552, 92}}, {STONE, 3, 12, lighting::flat, 2});
    paint_polygon(c, {{414, 170}, {600, 170}, {600, 332}, {414, 332}}, {SAND, 5, 14, lighting::flat, 2});
    paint_polygon(c, {{392, 178}, {507, 82}, {622, 178}}, {RED, 3, 13, lighting::flat, 3});
    draw_window(c, 428, 206);
    draw_window(c, 548, 206);
    paint_polygon(c, {{484, 250}, {530, 250}, {530, 332}, {484, 332}}, {BARK, 3, 12, lighting::flat, 2});
    circlefill(c, 522, 292, 3, shade(YELLOW, 13));

    draw_hill(c, 320, 300, 720, {GRASS, 6, 13, lighting::flat, 2});
    // Picket fence along the back of the lawn.
    paint_polygon(c, {{0, 262}, {404, 262}, {404, 270}, {0, 270}}, {STONE, 8, 15, lighting::flat, 1});
    paint_polygon(c, {{0, 288}, {404, 288}, {404, 296}, {0, 296}}, {STONE, 8, 15, lighting::flat, 1});
    for (int x = 6; x < 400; x += 26)
        paint_polygon(c, {{x, 250}, {x + 7, 242}, {x + 14, 250}, {x + 14, 310}, {x, 310}},
                      {STONE, 9, 15, lighting::flat, 1});
    paint_polygon(c, {{484, 334}, {530, 334}, {610, LAST_Y}, {410, LAST_Y}}, {SAND, 6, 13, lighting::flat, 2});

    scatter seed{777};
    draw_specks(c, seed, 0, 320, LAST_X, LAST_Y, 600, GRASS, 3, 14);
    draw_flowers(c, seed, 418, 316, 482, 340, 8);
    draw_flowers(c, seed, 534, 316, 600, 340, 8);
    draw_flowers(c, seed, 250, 410, 400, 470, 14);
}
