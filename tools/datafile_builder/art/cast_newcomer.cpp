// Kessi: a purple caterpillar racing in head first. Her head and neck are
// the top-left 51 by 115 piece of the sprite and nothing of her body is
// there, so when she comes apart the head and the body are whole pieces.

#include <cmath>

#include "cast.h"
#include "paint.h"

namespace {

constexpr int SEGMENTS = 8;

}  // namespace

void draw_newcomer(BITMAP *c)
{
    const paint_style skin{PURPLE, 2, 15};
    const paint_style feet{PURPLE, 0, 8, lighting::round, 2};
    // Tail first: each segment is painted over the one behind it.
    for (int i = SEGMENTS - 1; i >= 0; --i) {
        const int x = 82 + 33 * i;
        const int y = 124 + static_cast<int>(std::lround(6 * std::sin(i * 1.2)));
        const int r = 26 - i * 8 / SEGMENTS;
        paint_limb(c, {x - 6, y + r - 6}, {x - 10, 162}, 5, feet);
        paint_limb(c, {x + 8, y + r - 6}, {x + 8, 162}, 5, feet);
        paint_ellipse(c, x, y, r, r, skin);
        paint_ellipse(c, x - r / 3, y - r / 3, r / 4, r / 4, {YELLOW, 8, 15, lighting::round, 0});
    }
    // The neck runs across column 51, where she comes apart; her head is
    // wholly left of it and above row 115.
    paint_ellipse(c, 64, 102, 14, 14, skin);
    paint_ellipse(c, 48, 86, 13, 13, skin);
    paint_ellipse(c, 36, 70, 12, 12, skin);
    paint_limb(c, {16, 18}, {8, 4}, 2, {PURPLE, 0, 8});
    paint_limb(c, {34, 16}, {40, 3}, 2, {PURPLE, 0, 8});
    paint_ellipse(c, 8, 5, 3, 3, {YELLOW, 6, 15, lighting::round, 1});
    paint_ellipse(c, 40, 4, 3, 3, {YELLOW, 6, 15, lighting::round, 1});
    paint_ellipse(c, 26, 38, 22, 24, skin);
    draw_eye(c, 16, 32, 7, 9, -3, 1);
    draw_eye(c, 34, 32, 7, 9, -3, 1);
    draw_smile(c, 22, 44, 9, 7, 2);
    ellipsefill(c, 10, 46, 5, 3, shade(PINK, 11));
}
