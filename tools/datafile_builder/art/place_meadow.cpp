// The meadow where the journey starts, on a clear morning. Opaque.

#include "cast.h"
#include "scenery.h"

void draw_meadow(BITMAP *c)
{
    // The two gradients meet between rows 300 and 301 and span the full width, so later shapes
    // only cover pixels that already have a colour.
    dither_gradient(c, 0, 0, LAST_X, 300, SKY, 6, 14);
    dither_gradient(c, 0, 301, LAST_X, LAST_Y, GRASS, 8, 12);
    // The disc of radius 80 lightens sky that is already painted, so it must follow the gradient.
    // The sun of radius 42 then hides its middle and leaves a halo 38 pixels wide.
    BITMAP *glow = begin_shape(c);
    circlefill(glow, 540, 80, 80, 1);
    brighten_shape(c, glow, 2);
    paint_ellipse(c, 540, 80, 42, 42, {YELLOW, 10, 15, lighting::round, 0});
    draw_cloud(c, 150, 70, 30);
    draw_cloud(c, 390, 120, 20);
    draw_cloud(c, 620, 190, 14);

    // Hills go from back to front, because draw_hill fills down to the canvas bottom and covers
    // whatever lies there.
    draw_hill(c, 140, 226, 280, {LEAF, 4, 11, lighting::flat, 0});
    draw_hill(c, 560, 206, 240, {LEAF, 3, 10, lighting::flat, 0});
    draw_hill(c, 40, 280, 300, {GRASS, 6, 13, lighting::flat, 2});
    draw_hill(c, 600, 300, 280, {GRASS, 5, 12, lighting::flat, 2});
    draw_hill(c, 320, 352, 720, {GRASS, 6, 14, lighting::flat, 2});
    paint_polygon(c, {{250, LAST_Y}, {300, 420}, {360, 380}, {372, 352}, {390, 352}, {392, 380},
                      {400, 420}, {450, LAST_Y}},
                  {EARTH, 5, 14, lighting::flat, 2});
    draw_tree(c, 58, 368, 280);
    draw_tree(c, 588, 318, 150);

    scatter seed{12345};
    draw_specks(c, seed, 0, 370, LAST_X, LAST_Y, 700, GRASS, 3, 14);
    draw_flowers(c, seed, 0, 380, 250, 470, 30);
    draw_flowers(c, seed, 460, 380, LAST_X, 470, 25);
}
