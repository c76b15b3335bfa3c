/*
 * Each wrapper here first tells the hook, then calls the library's own function with the arguments
 * unchanged, so an observer sees the destination as it was before the drawing. The own function is
 * looked up once, on the wrapper's first call, and kept.
 */
#include "draw_observer.h"

#include <dlfcn.h>

void (*draw_observer)(const observed_draw &) = nullptr;

namespace {

template <typename F>
F library_own(const char *name)
{
    // RTLD_NEXT searches only past the object this code is in; a default search could find the
    // wrapper itself, which would then call itself without end.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using blit_call = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int);
using stretch_call = void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int, int, int);

void tell(const observed_draw &draw)
{
    if (draw_observer)
        draw_observer(draw);
}

}  // namespace

void blit(BITMAP *s, BITMAP *d, int sx, int sy, int dx, int dy, int w, int h)
{
    static const auto own = library_own<blit_call>("blit");
    // One size serves both rectangles, so w and h are given twice: a 10 by 20 blit is told as sw
    // 10, sh 20, dw 10, dh 20.
    tell({s, d, sx, sy, w, h, dx, dy, w, h, false, false});
    own(s, d, sx, sy, dx, dy, w, h);
}

void masked_blit(BITMAP *s, BITMAP *d, int sx, int sy, int dx, int dy, int w, int h)
{
    static const auto own = library_own<blit_call>("masked_blit");
    tell({s, d, sx, sy, w, h, dx, dy, w, h, true, false});
    own(s, d, sx, sy, dx, dy, w, h);
}

void stretch_blit(BITMAP *s, BITMAP *d, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
{
    static const auto own = library_own<stretch_call>("stretch_blit");
    tell({s, d, sx, sy, sw, sh, dx, dy, dw, dh, false, true});
    own(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
}
