// The title: VARO TESSIK in big gold letters over the garden at dawn, with
// the cast below. Painted with the title palette, whose sky ramp is the
// dawn; every other colour is the film's.

#include "resources/sheet_atlas.h"
#include "cast.h"
#include "film_art.h"
#include "lettering.h"
#include "scenery.h"

namespace {

// A member of the cast, painted at sheet size and stamped shrunk.
void place_cast(BITMAP *title, void (*draw)(BITMAP *), const sheet_rect &size, int x, int y,
                int percent)
{
    BITMAP *canvas = create_bitmap(size.w, size.h);
    clear_to_color(canvas, TRANSPARENT);
    draw(canvas);
    stretch_sprite(title, canvas, x, y, size.w * percent / 100, size.h * percent / 100);
    destroy_bitmap(canvas);
}

void draw_title_line(BITMAP *title, const char *text, int y)
{
    constexpr double UNIT = 6.2;
    constexpr int STROKE = 10;
    const int x = (title->w - stroke_text_width(text, UNIT)) / 2;
    BITMAP *shadow = begin_shape(title);
    stroke_text(shadow, text, x + 8, y + 9, UNIT, UNIT, STROKE);
    finish_shape(title, shadow, {SKY, 0, 1, lighting::flat, 0});
    BITMAP *letters = begin_shape(title);
    stroke_text(letters, text, x, y, UNIT, UNIT, STROKE);
    finish_shape(title, letters, {YELLOW, 5, 15, lighting::flat, 4});
}

}  // namespace

BITMAP *draw_title_picture()
{
    BITMAP *title = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    dither_gradient(title, 0, 0, LAST_X, 340, SKY, 0, 15);
    BITMAP *rays = begin_shape(title);
    for (int i = -4; i <= 4; ++i)
        polygon_mask(rays, {{320, 340}, {320 + i * 150 - 30, -20}, {320 + i * 150 + 30, -20}});
    brighten_shape(title, rays, 1);
    paint_ellipse(title, 320, 340, 70, 70, {YELLOW, 10, 15, lighting::round, 0});
    draw_hill(title, 120, 320, 260, {LEAF, 2, 8, lighting::flat, 0});
    draw_hill(title, 540, 310, 220, {LEAF, 2, 7, lighting::flat, 0});
    draw_hill(title, 320, 372, 720, {GRASS, 4, 11, lighting::flat, 2});
    scatter seed{31337};
    draw_specks(title, seed, 0, 380, LAST_X, LAST_Y, 400, GRASS, 2, 12);
    draw_flowers(title, seed, 200, 440, 440, 475, 14);

    draw_title_line(title, "VARO", 30);
    draw_title_line(title, "TESSIK", 150);

    place_cast(title, draw_host, CEL_HOST, -24, 262, 72);
    place_cast(title, draw_newcomer, CEL_NEWCOMER, 196, 336, 50);
    place_cast(title, draw_walker, CEL_WALKER, 360, 300, 55);
    place_cast(title, draw_crosser, CEL_CROSSER, 520, 290, 72);
    place_cast(title, draw_slider, CEL_SLIDER, 430, 376, 50);
    place_cast(title, draw_marker, CEL_MARKER, 540, 388, 100);
    return title;
}
