// Plain shapes and tones that meet every rule of the file; the real
// artwork replaces them.

#include <cmath>
#include <initializer_list>

#include "../../../src/resources/sheet_atlas.h"
#include "film_art.h"

namespace {

// Allegro's rectfill includes both corners, hence the - 1: x = 10 with w = 5 fills columns 10 to
// 14.
void fill_rect(BITMAP *b, const sheet_rect &r, int colour)
{
    rectfill(b, r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, colour);
}

// Keeps each component within Allegro's 0 to 63 by wrapping. With a shift of 5, entry 1 becomes
// (8, 15, 22).
void ramp_palette(PALETTE p, int hue_shift)
{
    for (int i = 0; i < PAL_SIZE; ++i) {
        p[i].r = static_cast<unsigned char>((i * 3 + hue_shift) % 64);
        p[i].g = static_cast<unsigned char>((i * 5 + hue_shift * 2) % 64);
        p[i].b = static_cast<unsigned char>((i * 7 + hue_shift * 3) % 64);
        p[i].filler = 0;
    }
    // Overrides the loop, which would give entry 0 the bare shift, such as (5, 10, 15) for the
    // film.
    p[0].r = p[0].g = p[0].b = 0;
}

}  // namespace

BITMAP *draw_sprite_sheet()
{
    // The sheet ends at the right edge of PANEL_E and the bottom of CEL_NEWCOMER, so a rectangle
    // reaching beyond either would be clipped.
    BITMAP *sheet = create_bitmap(PANEL_E.x + PANEL_E.w, CEL_NEWCOMER.y + CEL_NEWCOMER.h);
    clear_to_color(sheet, 0);
    fill_rect(sheet, PANEL_A, 20);
    fill_rect(sheet, PANEL_B, 30);
    fill_rect(sheet, PANEL_C, 40);
    fill_rect(sheet, PANEL_D, 50);
    fill_rect(sheet, PANEL_E, 60);
    // Holes where the keyed backdrops let colour 1 or the earlier frame through.
    for (const sheet_rect *panel : {&PANEL_B, &PANEL_C, &PANEL_E})
        rectfill(sheet, panel->x, 0, panel->x + panel->w - 1, 199, 0);
    const sheet_rect *cels[] = {&CEL_WALKER, &CEL_SLIDER, &CEL_MARKER, &CEL_HOST,
                                &CEL_NEWCOMER, &CEL_CROSSER, &CEL_CAPTION};
    int colour = 100;
    for (const sheet_rect *c : cels) {
        // Taking 1 off the radius keeps the ellipse inside its rectangle: a width of 40 covers
        // columns 1 to 39 of 0 to 39.
        ellipsefill(sheet, c->x + c->w / 2, c->y + c->h / 2, c->w / 2 - 1, c->h / 2 - 1, colour);
        colour += 10;
    }
    return sheet;
}

void make_film_palette(PALETTE palette)
{
    ramp_palette(palette, 5);
}

BITMAP *draw_title_picture()
{
    BITMAP *title = create_bitmap(640, 480);
    // Row 0 gets colour 0 and row 479 gets 255; the step is under one colour a row, so no palette
    // entry is skipped.
    for (int y = 0; y < 480; ++y)
        hline(title, 0, y, 639, y * 255 / 479);
    return title;
}

void make_title_palette(PALETTE palette)
{
    ramp_palette(palette, 17);
}

// Makes a quarter-second sine, 5512 values long, whose pitch rises by 220 Hz per position and
// which fades evenly towards silence. The caller owns the sample.
SAMPLE *synthesize_sample(int position)
{
    constexpr int RATE = 22050;
    const int length = RATE / 4;
    SAMPLE *s = create_sample(8, FALSE, RATE, length);
    auto *data = static_cast<unsigned char *>(s->data);
    const double pitch = 220.0 * (1 + position);
    for (int i = 0; i < length; ++i) {
        const double fade = 1.0 - static_cast<double>(i) / length;
        // Silence is 128 in unsigned 8-bit sound; a swing of at most 90 stays within 38 to 218, so
        // the cast cannot wrap.
        data[i] = static_cast<unsigned char>(128 + 90 * fade * std::sin(2 * M_PI * pitch * i / RATE));
    }
    return s;
}
