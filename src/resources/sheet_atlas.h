// Where every backdrop and sprite lies on the sprite sheet, in sheet pixels.
#pragma once

#include "screen_size.h"

struct sheet_rect {
    int x;  // top-left corner on the sheet
    int y;
    int w;
    int h;
};

// Backdrops: full screens side by side on the sheet's top edge. What each
// shows, how it is drawn, and where.
constexpr sheet_rect PANEL_A{769, 0, SCREEN_W_PX, SCREEN_H_PX};   // the meadow; opaque; first act
constexpr sheet_rect PANEL_B{1417, 0, SCREEN_W_PX, SCREEN_H_PX};  // the seaside, open sky; keyed; fourth act
constexpr sheet_rect PANEL_C{2065, 0, SCREEN_W_PX, SCREEN_H_PX};  // the host's garden, open sky; keyed;
                                                                  // second act and every host frame
constexpr sheet_rect PANEL_D{2713, 0, SCREEN_W_PX, SCREEN_H_PX};  // the forest; opaque; third act
constexpr sheet_rect PANEL_E{3363, 0, SCREEN_W_PX, SCREEN_H_PX};  // the promenade, open above its wall;
                                                                  // keyed over the previous frame; fifth act

// Sprites, left of the backdrops. Colour 0 is transparent in all of them.
constexpr sheet_rect CEL_WALKER{533, 15, 209, 181};
constexpr sheet_rect CEL_SLIDER{379, 251, 225, 183};
constexpr sheet_rect CEL_MARKER{463, 0, 38, 53};
constexpr sheet_rect CEL_HOST{0, 0, 291, 305};
constexpr sheet_rect CEL_NEWCOMER{0, 309, 336, 173};
constexpr sheet_rect CEL_NEWCOMER_LEFT{0, 309, 51, 115};     // top-left piece of the newcomer
constexpr sheet_rect CEL_NEWCOMER_RIGHT{51, 309, 285, 173};  // the newcomer less its left 51 columns
constexpr sheet_rect CEL_CROSSER{297, 0, 145, 245};
constexpr sheet_rect CEL_CROSSER_RIGHT{354, 0, 88, 245};     // the crosser less its left 57 columns
constexpr sheet_rect CEL_CAPTION{363, 448, 263, 24};

// Every rectangle above, for what must hold of all of them.
constexpr sheet_rect SHEET_RECTS[] = {
    PANEL_A, PANEL_B, PANEL_C, PANEL_D, PANEL_E,
    CEL_WALKER, CEL_SLIDER, CEL_MARKER, CEL_HOST, CEL_NEWCOMER, CEL_NEWCOMER_LEFT, CEL_NEWCOMER_RIGHT,
    CEL_CROSSER, CEL_CROSSER_RIGHT, CEL_CAPTION,
};

// The smallest sheet that holds every rectangle: its right and bottom edges
// are those of the rectangles reaching furthest.
constexpr sheet_rect sheet_extent()
{
    sheet_rect extent{0, 0, 0, 0};
    for (const sheet_rect &r : SHEET_RECTS) {
        extent.w = r.x + r.w > extent.w ? r.x + r.w : extent.w;
        extent.h = r.y + r.h > extent.h ? r.y + r.h : extent.h;
    }
    return extent;
}

constexpr bool every_rect_lies_on_the_sheet()
{
    for (const sheet_rect &r : SHEET_RECTS)
        if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0)
            return false;
    return true;
}
static_assert(every_rect_lies_on_the_sheet(), "a sheet rectangle starts left of or above the sheet, or is empty");

// The pieces are parts of the whole pictures they come from.
constexpr bool lies_within(const sheet_rect &part, const sheet_rect &whole)
{
    return part.x >= whole.x && part.y >= whole.y && part.x + part.w <= whole.x + whole.w &&
           part.y + part.h <= whole.y + whole.h;
}
static_assert(lies_within(CEL_NEWCOMER_LEFT, CEL_NEWCOMER) && lies_within(CEL_NEWCOMER_RIGHT, CEL_NEWCOMER));
static_assert(lies_within(CEL_CROSSER_RIGHT, CEL_CROSSER));
