// Varo: a big brown bear in a green waistcoat. He stands at x = -50, so
// his left 50 columns are off the screen; his right paw reaches out where
// Tok's hand comes to rest (screen 205, 335).

#include "cast.h"
#include "paint.h"

void draw_host(BITMAP *c)
{
    const paint_style fur{FUR, 2, 14};
    const paint_style dark_fur{FUR, 1, 11};
    // Feet and legs.
    paint_ellipse(c, 112, 282, 36, 20, dark_fur);
    paint_ellipse(c, 190, 282, 36, 20, dark_fur);
    // Arms first, so that the body's outline crosses their roots.
    paint_limb(c, {82, 170}, {62, 248}, 22, fur);
    paint_ellipse(c, 60, 252, 24, 22, dark_fur);
    paint_limb(c, {214, 168}, {250, 186}, 20, fur);
    paint_ellipse(c, 256, 186, 22, 20, dark_fur);
    line(c, 264, 172, 270, 180, INK);
    line(c, 266, 186, 274, 190, INK);

    paint_ellipse(c, 150, 206, 92, 86, fur);
    paint_ellipse(c, 150, 224, 56, 58, {SAND, 5, 15, lighting::round, 0});
    // Waistcoat: two green panels over the shoulders.
    paint_polygon(c, {{72, 150}, {118, 132}, {120, 262}, {90, 270}, {66, 220}}, {GRASS, 3, 12, lighting::flat, 2});
    paint_polygon(c, {{228, 150}, {182, 132}, {180, 262}, {210, 270}, {234, 220}}, {GRASS, 3, 12, lighting::flat, 2});
    for (int y : {170, 204, 238})
        circlefill(c, 124, y, 4, shade(YELLOW, 12));

    // Head.
    paint_ellipse(c, 98, 30, 24, 24, dark_fur);
    paint_ellipse(c, 202, 30, 24, 24, dark_fur);
    ellipsefill(c, 98, 32, 12, 12, shade(PINK, 8));
    ellipsefill(c, 202, 32, 12, 12, shade(PINK, 8));
    paint_ellipse(c, 150, 80, 66, 60, fur);
    paint_ellipse(c, 150, 108, 32, 24, {SAND, 6, 15, lighting::round, 2});
    paint_ellipse(c, 150, 94, 13, 9, {STONE, 0, 6, lighting::round, 1});
    circlefill(c, 146, 91, 3, WHITE);
    draw_smile(c, 150, 106, 16, 12, 3);
    draw_eye(c, 124, 66, 11, 13, 3, 2);
    draw_eye(c, 176, 66, 11, 13, 3, 2);
    ellipsefill(c, 106, 102, 10, 6, shade(PINK, 10));
    ellipsefill(c, 194, 102, 10, 6, shade(PINK, 10));
    // A red bow tie.
    paint_polygon(c, {{150, 142}, {126, 130}, {126, 156}}, {RED, 3, 14, lighting::flat, 2});
    paint_polygon(c, {{150, 142}, {174, 130}, {174, 156}}, {RED, 3, 14, lighting::flat, 2});
    paint_ellipse(c, 150, 143, 7, 7, {RED, 3, 12});
}
