// Where every backdrop and sprite lies on the sprite sheet, in sheet pixels.
#pragma once

struct sheet_rect {
    int x;  // top-left corner on the sheet
    int y;
    int w;
    int h;
};

// Backdrops: full screens side by side on the sheet's top edge.
constexpr sheet_rect PANEL_A{769, 0, 640, 480};   // opaque; first act
constexpr sheet_rect PANEL_B{1417, 0, 640, 480};  // keyed; fourth act
constexpr sheet_rect PANEL_C{2065, 0, 640, 480};  // keyed; second act and every host frame
constexpr sheet_rect PANEL_D{2713, 0, 640, 480};  // opaque; third act
constexpr sheet_rect PANEL_E{3363, 0, 640, 480};  // keyed over the previous frame; fifth act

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
