// The forest in the afternoon: tall trunks, a roof of leaves, sunbeams and
// red mushrooms. Opaque.

#include "cast.h"
#include "scenery.h"

namespace {

// x is the middle of the trunk. Far trunks go behind the leaves and start at top; near ones are
// painted over the leaves from above the screen, so their top is not used.
struct trunk {
    int x, width, top;
    bool near;
};

constexpr trunk trunks[] = {
    {70, 22, 40, false},  {190, 18, 60, false}, {300, 20, 30, false}, {430, 18, 50, false},
    {560, 22, 40, false}, {20, 54, 0, true},    {250, 44, 0, true},   {600, 60, 0, true},
};

void draw_mushroom(BITMAP *c, int x, int ground, int size)
{
    paint_polygon(c, {{x - size / 3, ground}, {x - size / 4, ground - size},
                      {x + size / 4, ground - size}, {x + size / 3, ground}},
                  {SAND, 6, 15, lighting::flat, 2});
    BITMAP *m = begin_shape(c);
    ellipsefill(m, x, ground - size, size, size * 2 / 3, 1);
    // Wipes the lower half of the ellipse to leave a dome. With ground 452 and size 22 the cap is
    // centred on row 430 and rows 431 to 452 are cleared. This has to come before finish_shape, so
    // that outline and shading follow the cut shape.
    rectfill(m, x - size - 2, ground - size + 1, x + size + 2, ground, 0);
    finish_shape(c, m, {RED, 3, 14, lighting::round, 2});
    // The middle spot sits size / 6 higher than the other two, following the curve of the cap.
    for (int dx : {-size / 2, 0, size / 2})
        circlefill(c, x + dx, ground - size - size / 3 + (dx ? size / 6 : 0), size / 7 + 1, WHITE);
}

}  // namespace

// Paints from back to front, each layer covering the last, so the order of the steps is the depth
// of the scene. One scatter runs through the loops: adding or removing a draw moves what is
// scattered after it.
void draw_forest(BITMAP *c)
{
    dither_gradient(c, 0, 0, LAST_X, LAST_Y, LEAF, 5, 2);
    scatter seed{4242};
    for (int i = 0; i < 14; ++i)
        paint_ellipse(c, seed.below(SCREEN_W_PX), 10 + seed.below(90), 14 + seed.below(16), 10 + seed.below(8),
                      {SKY, 11, 15, lighting::flat, 0});
    for (const trunk &t : trunks)
        if (!t.near)
            paint_polygon(c, {{t.x - t.width / 2, t.top}, {t.x + t.width / 2, t.top},
                              {t.x + t.width * 2 / 3, 360}, {t.x - t.width * 2 / 3, 360}},
                          {BARK, 1, 7, lighting::flat, 0});
    // Centres run from -20 to 659 across, past both sides of the screen, so the roof of leaves
    // doesn't thin out at the edges.
    for (int i = 0; i < 60; ++i)
        paint_ellipse(c, seed.below(680) - 20, seed.below(110) - 10, 30 + seed.below(30), 22 + seed.below(16),
                      {LEAF, 1, 12 + seed.below(3), lighting::round, 1});
    draw_hill(c, 320, 330, 720, {GRASS, 3, 10, lighting::flat, 2});
    draw_specks(c, seed, 0, 340, LAST_X, LAST_Y, 700, GRASS, 1, 11);
    for (const trunk &t : trunks)
        if (t.near) {
            // Widens towards the ground: the trunk of width 54 reaches 27 pixels either side at
            // the top and 36 + 8 = 44 at row 420.
            paint_polygon(c, {{t.x - t.width / 2, -5}, {t.x + t.width / 2, -5},
                              {t.x + t.width * 2 / 3 + 8, 420}, {t.x - t.width * 2 / 3 - 8, 420}},
                          {BARK, 1, 12, lighting::flat, 3});
            paint_ellipse(c, t.x, 420, t.width, 10, {BARK, 1, 8, lighting::flat, 2});
        }
    for (int i = 0; i < 8; ++i)
        paint_ellipse(c, seed.below(SCREEN_W_PX), 400 + seed.below(70), 12 + seed.below(10), 7 + seed.below(4),
                      {STONE, 2, 12, lighting::round, 2});
    draw_mushroom(c, 110, 452, 22);
    draw_mushroom(c, 140, 460, 14);
    draw_mushroom(c, 520, 445, 18);
    draw_mushroom(c, 410, 470, 12);

    // Sunbeams slanting through the leaves.
    BITMAP *beams = begin_shape(c);
    polygon_mask(beams, {{120, 0}, {170, 0}, {330, LAST_Y}, {250, LAST_Y}});
    polygon_mask(beams, {{380, 0}, {410, 0}, {560, LAST_Y}, {510, LAST_Y}});
    // Comes last because it only lifts shades already on the canvas: a leaf pixel of shade 5 turns
    // to 7, while outlines and the white spots stay as they are. It also frees the mask.
    brighten_shape(c, beams, 2);
}
