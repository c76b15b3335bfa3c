// Every blit the film makes, seen by a test. This object library defines
// the library's blit, masked_blit and stretch_blit in the program that links
// it; each tells `draw_observer` of the call, then passes it on to the
// library's own.
#pragma once

#include <allegro.h>

struct observed_draw {
    BITMAP *src, *dst;
    int sx, sy, sw, sh;   // source rectangle
    int dx, dy, dw, dh;   // destination rectangle; the source's size unless stretched
    bool masked;
    bool stretched;
};

extern void (*draw_observer)(const observed_draw &draw);
