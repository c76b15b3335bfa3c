// Palette layout shared by the film palette and the title palette: a few
// fixed colours, then ramps of sixteen shades, dark to light.
#pragma once

#include <allegro.h>

constexpr int TRANSPARENT = 0;  // the mask colour; the finale's dark ground
constexpr int BACKGROUND = 1;   // shows through the keyed backdrops
constexpr int INK = 2;          // outlines
constexpr int WHITE = 3;

enum ramp {
    GRASS, LEAF, SKY, EARTH, BARK, FUR, YELLOW, ORANGE,
    RED, PURPLE, PINK, STEEL, SAND, WATER, STONE, RAMP_COUNT
};

constexpr int RAMP_FIRST = 16;
constexpr int RAMP_SHADES = 16;
constexpr int RAMP_BASE = 10;   // the shade that is the ramp's plain colour

// Palette index of shade 0..15 of a ramp.
inline int shade(ramp r, int level)
{
    level = level < 0 ? 0 : level >= RAMP_SHADES ? RAMP_SHADES - 1 : level;
    return RAMP_FIRST + r * RAMP_SHADES + level;
}

// The ramp and shade of a palette index, or false for the fixed colours.
bool ramp_of(int colour, ramp *r, int *level);
