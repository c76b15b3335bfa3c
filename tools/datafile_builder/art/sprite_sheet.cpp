// Lays the cast and the places out on the sheet at their atlas rectangles.

#include "resources/datafile_layout.h"
#include "resources/sheet_atlas.h"
#include "cast.h"
#include "film_art.h"
#include "paint.h"

namespace {

struct sheet_picture {
    const sheet_rect *where;
    void (*draw)(BITMAP *canvas);
    bool sprite;   // drawn masked: kept clear of its rectangle's edges
};

// Only whole pictures: the newcomer's and the crosser's pieces are parts
// of them.
const sheet_picture pictures[] = {
    {&PANEL_A, draw_meadow, false},     {&PANEL_B, draw_seaside, false},
    {&PANEL_C, draw_garden, false},     {&PANEL_D, draw_forest, false},
    {&PANEL_E, draw_promenade, false},  {&CEL_WALKER, draw_walker, true},
    {&CEL_SLIDER, draw_slider, true},   {&CEL_MARKER, draw_marker, true},
    {&CEL_HOST, draw_host, true},       {&CEL_NEWCOMER, draw_newcomer, true},
    {&CEL_CROSSER, draw_crosser, true}, {&CEL_CAPTION, draw_caption, true},
};

}  // namespace

BITMAP *draw_sprite_sheet()
{
    BITMAP *sheet = create_bitmap(SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT);
    clear_to_color(sheet, TRANSPARENT);
    for (const sheet_picture &p : pictures) {
        BITMAP *canvas = create_bitmap(p.where->w, p.where->h);
        clear_to_color(canvas, TRANSPARENT);
        p.draw(canvas);
        if (p.sprite)
            clear_border(canvas);
        blit(canvas, sheet, 0, 0, p.where->x, p.where->y, canvas->w, canvas->h);
        destroy_bitmap(canvas);
    }
    return sheet;
}
