// Tok: a tall tin robot walking to the left with his hand held out. His
// forearm and hand are the left 57 columns of the sprite; the rest, with
// the stump of his arm, is the part that leaves after the handshake.

#include "cast.h"
#include "paint.h"

void draw_crosser(BITMAP *c)
{
    const paint_style tin{STEEL, 2, 15};
    const paint_style flat_tin{STEEL, 2, 14, lighting::flat, 2};
    // Back arm and legs.
    paint_limb(c, {124, 98}, {134, 150}, 7, {STEEL, 0, 10});
    paint_ellipse(c, 134, 156, 9, 9, {STEEL, 0, 10});
    paint_limb(c, {112, 180}, {118, 232}, 8, {STEEL, 0, 10});
    paint_ellipse(c, 110, 236, 20, 7, {STEEL, 0, 9});
    paint_limb(c, {88, 180}, {80, 232}, 8, tin);
    paint_ellipse(c, 76, 236, 20, 7, {STEEL, 1, 12});

    paint_polygon(c, {{66, 82}, {134, 82}, {130, 186}, {70, 186}}, flat_tin);
    rectfill(c, 82, 110, 118, 150, shade(STONE, 3));
    rect(c, 82, 110, 118, 150, INK);
    circlefill(c, 92, 122, 4, shade(RED, 13));
    circlefill(c, 108, 122, 4, shade(YELLOW, 13));
    circlefill(c, 100, 138, 4, shade(GRASS, 13));
    // Neck and head, with one big round eye looking ahead.
    paint_polygon(c, {{92, 64}, {108, 64}, {108, 84}, {92, 84}}, {STEEL, 0, 9, lighting::flat, 1});
    paint_limb(c, {102, 24}, {102, 10}, 2, {STEEL, 0, 10});
    paint_ellipse(c, 102, 8, 6, 6, {RED, 4, 15, lighting::round, 1});
    paint_polygon(c, {{70, 24}, {130, 24}, {128, 68}, {72, 68}}, flat_tin);
    draw_eye(c, 84, 42, 10, 10, -4, 0);
    for (int x = 90; x <= 122; x += 8)
        line(c, x, 56, x, 63, INK);
    circlefill(c, 118, 38, 5, shade(STEEL, 5));

    // The front arm: shoulder, stump up to column 57, elbow, forearm, hand.
    paint_ellipse(c, 74, 96, 11, 11, tin);
    paint_limb(c, {72, 100}, {54, 112}, 7, tin);
    paint_ellipse(c, 48, 116, 7, 7, {STEEL, 0, 10});
    paint_limb(c, {46, 118}, {30, 128}, 6, tin);
    paint_ellipse(c, 24, 130, 12, 11, {STEEL, 1, 12});
    line(c, 14, 126, 20, 130, INK);
    line(c, 14, 134, 20, 134, INK);
}
