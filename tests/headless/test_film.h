// A tiny film for headless tests: a synthetic sheet whose every backdrop
// and sprite is one flat colour, a striped title picture, the virtual
// stage, and a record of every draw the film makes from the sheet or the
// title picture.
#pragma once

#include <allegro.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "resources/sheet_atlas.h"
#include "virtual_stage/virtual_stage.h"

// Pixel values of the synthetic sheet.
constexpr int BACKGROUND = 1;
constexpr int COLOUR_PANEL_A = 20;
constexpr int COLOUR_PANEL_B = 30;
constexpr int COLOUR_PANEL_C = 40;
constexpr int COLOUR_PANEL_D = 50;
constexpr int COLOUR_PANEL_E = 60;
constexpr int COLOUR_WALKER = 100;
constexpr int COLOUR_SLIDER = 110;
constexpr int COLOUR_MARKER = 120;
constexpr int COLOUR_HOST = 130;
constexpr int COLOUR_NEWCOMER_LEFT = 140;   // the newcomer's top-left piece
constexpr int COLOUR_NEWCOMER_REST = 141;
constexpr int COLOUR_CROSSER_LEFT = 150;    // the crosser's left 57 columns
constexpr int COLOUR_CROSSER_RIGHT = 151;
constexpr int COLOUR_CAPTION = 160;

// The keyed backdrops (B, C, E) are transparent in their top 100 rows and
// in a band across the paths of the newcomer, the slider and the crosser.
constexpr int HOLE_ROWS = 100;
constexpr int BAND_TOP = 300;
constexpr int BAND_ROWS = 40;

// Makes the virtual stage, the synthetic film_data and back_buffer, and
// begins a showing.
void open_test_film();
void close_test_film();

// A draw from the sheet or the title picture, as the film asked for it.
struct sheet_draw {
    std::size_t before_event;   // the size of stage_trace when it was drawn
    const BITMAP *src, *dst;
    int sx, sy, sw, sh, dx, dy, dw, dh;
    bool masked;
};
extern std::vector<sheet_draw> sheet_draws;

// The stage's trace and the draws of one stretch of the film.
struct film_record {
    std::vector<stage_event> events;
    std::vector<sheet_draw> draws;
};
film_record take_record();   // what was recorded since the last take, which starts a new record

// Name of a sheet rectangle or "?"; of a palette: black, white, film, title or "?".
std::string cel_name(int x, int y, int w, int h);
std::string palette_name(const RGB *p);

// Draws of sprite-sheet rectangles into `target`, in order.
struct drawn_cel {
    std::string name;
    int x;
    int y;
};
inline bool operator==(const drawn_cel &a, const drawn_cel &b)
{
    return a.name == b.name && a.x == b.x && a.y == b.y;
}
inline std::ostream &operator<<(std::ostream &o, const drawn_cel &c)
{
    return o << c.name << "@" << c.x << "," << c.y;
}
std::vector<drawn_cel> cels_drawn(const film_record &r, const BITMAP *target);

// The record as a screenplay: pauses, cues, palette changes, screen draws,
// and runs of frames collapsed into one line each.
std::vector<std::string> script_of(const film_record &r);
// Whether a script is the one expected; when not, says where the two part:
// the first step that differs, by its number, with what was expected there.
::testing::AssertionResult same_script(const std::vector<std::string> &script,
                                       const std::vector<std::string> &expected);

int pixel(const BITMAP *b, int x, int y);
