/*
 * Builds the film and title palettes and maps an index back to its ramp. Each ramp is given as
 * three colours, and the shades between them are interpolated. Both palettes start from the same
 * fixed colours and ramps, and the title then replaces its sky, so an index means the same ramp
 * and level in either.
 */
#include "palette.h"

#include "film_art.h"

namespace {

struct rgb6 {
    int r, g, b;
};

// Shadow, plain colour (shade RAMP_BASE) and highlight of every ramp.
struct ramp_colours {
    rgb6 shadow, base, light;
};

// fill_common casts the row number to a ramp, so the rows must keep the order of the enum.
constexpr ramp_colours film_ramps[RAMP_COUNT] = {
    {{4, 14, 4}, {20, 44, 12}, {46, 62, 28}},     // GRASS
    {{2, 9, 6}, {10, 30, 14}, {32, 50, 24}},      // LEAF
    {{18, 30, 52}, {34, 48, 62}, {56, 61, 63}},   // SKY
    {{12, 7, 3}, {32, 21, 10}, {52, 42, 28}},     // EARTH
    {{8, 5, 3}, {26, 16, 8}, {44, 32, 20}},       // BARK
    {{16, 8, 3}, {44, 26, 10}, {62, 50, 30}},     // FUR
    {{30, 18, 0}, {61, 50, 6}, {63, 63, 42}},     // YELLOW
    {{26, 8, 0}, {60, 32, 4}, {63, 54, 32}},      // ORANGE
    {{20, 2, 5}, {54, 8, 10}, {63, 42, 40}},      // RED
    {{12, 4, 20}, {36, 16, 48}, {58, 46, 63}},    // PURPLE
    {{30, 10, 18}, {60, 34, 42}, {63, 56, 58}},   // PINK
    {{8, 10, 14}, {32, 36, 42}, {58, 62, 63}},    // STEEL
    {{30, 23, 12}, {54, 46, 28}, {63, 60, 46}},   // SAND
    {{2, 10, 24}, {8, 30, 48}, {42, 57, 63}},     // WATER
    {{12, 12, 16}, {34, 34, 38}, {58, 58, 60}},   // STONE
};

// The title is painted at dawn: its sky ramp runs from night blue to the
// glow on the horizon.
constexpr ramp_colours title_sky = {{8, 6, 24}, {50, 24, 34}, {63, 52, 26}};

int mix(int a, int b, int step, int steps)
{
    return a + (b - a) * step / steps;
}

void set_entry(RGB *p, int index, rgb6 c)
{
    p[index].r = static_cast<unsigned char>(c.r);
    p[index].g = static_cast<unsigned char>(c.g);
    p[index].b = static_cast<unsigned char>(c.b);
    p[index].filler = 0;
}

// Levels 0 to 10 go from shadow to base and 11 to 15 from base to light. For the red of GRASS,
// level 5 is 4 + 16 * 5 / 10 = 12 and level 13 is 20 + 26 * 3 / 5 = 35, the fraction dropped.
void fill_ramp(RGB *p, ramp r, const ramp_colours &c)
{
    for (int level = 0; level < RAMP_SHADES; ++level) {
        const bool low = level <= RAMP_BASE;
        const rgb6 &from = low ? c.shadow : c.base;
        const rgb6 &to = low ? c.base : c.light;
        const int step = low ? level : level - RAMP_BASE;
        const int steps = low ? RAMP_BASE : RAMP_SHADES - 1 - RAMP_BASE;
        set_entry(p, shade(r, level),
                  {mix(from.r, to.r, step, steps), mix(from.g, to.g, step, steps),
                   mix(from.b, to.b, step, steps)});
    }
}

void fill_common(RGB *p)
{
    // Blackens the whole palette first, since indices 4 to 15 get no colour below. The 15 ramps
    // fill 16 to 255, which leaves no room for another.
    for (int i = 0; i < PAL_SIZE; ++i)
        set_entry(p, i, {0, 0, 0});
    set_entry(p, TRANSPARENT, {3, 3, 10});
    set_entry(p, BACKGROUND, {33, 47, 62});
    set_entry(p, INK, {6, 5, 10});
    set_entry(p, WHITE, {63, 63, 63});
    for (int r = 0; r < RAMP_COUNT; ++r)
        fill_ramp(p, static_cast<ramp>(r), film_ramps[r]);
}

}  // namespace

// Undoes shade(): index 100 is 84 past the first ramp, so ramp 5 (FUR), level 4. On false, r and
// level are left unset.
bool ramp_of(int colour, ramp *r, int *level)
{
    if (colour < RAMP_FIRST || colour >= RAMP_FIRST + RAMP_COUNT * RAMP_SHADES)
        return false;
    *r = static_cast<ramp>((colour - RAMP_FIRST) / RAMP_SHADES);
    *level = (colour - RAMP_FIRST) % RAMP_SHADES;
    return true;
}

void make_film_palette(PALETTE palette)
{
    fill_common(palette);
}

void make_title_palette(PALETTE palette)
{
    fill_common(palette);
    // Must follow fill_common, which writes the film's sky to the same entries, 48 to 63.
    fill_ramp(palette, SKY, title_sky);
}
