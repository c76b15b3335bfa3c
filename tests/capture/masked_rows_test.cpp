// The capture's masked blit against the library's own, on small bitmaps
// whose rows end inside and outside an eight-pixel block, clipped on every
// side: the same pixels, or the film's pictures would change.

#include <gtest/gtest.h>

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "virtual_stage/masked_rows.h"

namespace {

// Taken before anything replaces it.
const auto library_masked_blit = __linear_vtable8.masked_blit;

struct bitmap_8 {
    BITMAP *b;
    bitmap_8(int w, int h, unsigned seed) : b(create_bitmap_ex(8, w, h))
    {
        // A third of the pixels the mask colour, in runs and alone.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                const unsigned v = (seed >> 16) & 0xFF;
                b->line[y][x] = static_cast<unsigned char>(v % 3 == 0 || (x / 5) % 4 == 1 ? 0 : v | 1);
            }
    }
    ~bitmap_8() { destroy_bitmap(b); }
    std::string pixels() const
    {
        std::string out;
        for (int y = 0; y < b->h; ++y)
            out.append(reinterpret_cast<const char *>(b->line[y]), static_cast<std::size_t>(b->w));
        return out;
    }
};

}  // namespace

TEST(masked_rows, draw_the_same_pixels_as_the_library)
{
    if (!system_driver) {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0);
    }
    struct blit_case {
        int sx, sy, dx, dy, w, h;
    };
    const blit_case cases[] = {
        {0, 0, 0, 0, 37, 9},     // the whole source: four blocks and a tail
        {3, 1, 5, 2, 8, 3},      // exactly one block
        {1, 0, 0, 0, 7, 9},      // a tail alone
        {2, 2, 9, 1, 17, 5},     // unaligned on both sides
        {0, 0, -6, -2, 37, 9},   // clipped left and top
        {0, 0, 20, 5, 37, 9},    // clipped right and bottom
        {-4, -1, 0, 0, 30, 6},   // source clipped
        {0, 0, 41, 0, 8, 8},     // wholly outside
    };
    const bitmap_8 source(37, 9, 7);
    for (const blit_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sx) + "," + std::to_string(c.sy) + " to " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        const bitmap_8 by_library(41, 11, 99), by_rows(41, 11, 99);
        __linear_vtable8.masked_blit = library_masked_blit;
        masked_blit(source.b, by_library.b, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        draw_masked_rows_eight_at_a_time();
        masked_blit(source.b, by_rows.b, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        EXPECT_EQ(by_rows.pixels(), by_library.pixels());
    }
    EXPECT_NE(__linear_vtable8.masked_blit, library_masked_blit) << "the capture's routine is in use";
}
