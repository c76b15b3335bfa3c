#include "masked_rows.h"

#include <allegro.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7FULL;

// 0xFF in each byte that is 0 (the mask colour of 8-bit bitmaps), else 0x00.
std::uint64_t mask_colour_bytes(std::uint64_t v)
{
    const std::uint64_t high_if_zero = ~(((v & LOW_SEVEN) + LOW_SEVEN) | v | LOW_SEVEN);
    return (high_if_zero >> 7) * 0xFF;
}

// Called by masked_blit after clipping, with the library's own arguments.
void masked_rows(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    for (int y = 0; y < h; ++y) {
        const unsigned char *s = src->line[sy + y] + sx;
        unsigned char *d = dst->line[dy + y] + dx;
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            std::uint64_t from = 0, to = 0;
            std::memcpy(&from, s + x, 8);
            const std::uint64_t keep = mask_colour_bytes(from);
            if (keep == ~std::uint64_t{0})
                continue;
            if (keep != 0) {
                std::memcpy(&to, d + x, 8);
                from = (to & keep) | (from & ~keep);
            }
            std::memcpy(d + x, &from, 8);
        }
        for (; x < w; ++x)
            if (s[x] != 0)
                d[x] = s[x];
    }
}

}  // namespace

void draw_masked_rows_eight_at_a_time()
{
    __linear_vtable8.masked_blit = masked_rows;
}
