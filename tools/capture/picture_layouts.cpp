/*
 * Turns a picture of palette indices into the raw bytes of a chosen layout, and gives that
 * layout's size and four-character code. convert_picture first widens the palette to 256 RGB
 * triples, then hands them to the layout's converter; for palette8 the indices are copied as they
 * are. The YUV converters work out each palette entry's colour once and then look it up for each
 * pixel. The caller provides the output buffer, of at least layout_bytes bytes.
 */
#include "picture_layouts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "virtual_stage/screen_colours.h"

namespace {

struct yuv {
    int y, u, v;
};

// BT.601 in limited range, as ffmpeg's own conversion from RGB makes it.
yuv to_yuv(const unsigned char *rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    const double u = 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    const double v = 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    // Every result is positive, so adding 0.5 and truncating rounds to the nearest; white gives
    // 235, 128, 128, black gives 16, 128, 128, and no value passes 240.
    return {static_cast<int>(y + 0.5), static_cast<int>(u + 0.5), static_cast<int>(v + 0.5)};
}

// Width and height must be even, because the loops take whole 2 by 2 blocks. The luma plane comes
// first, then Cb and Cr, each a quarter of its size.
void as_yuv420(const unsigned char *pixels, int w, int h, const unsigned char colours[256 * 3], unsigned char *out)
{
    // Per palette entry: its luma, and its two chroma values side by side
    // in one word, so that a 2 by 2 block sums both in three additions.
    unsigned char luma_of[256];
    std::uint32_t chroma_of[256];
    for (int i = 0; i < 256; ++i) {
        const yuv c = to_yuv(colours + i * 3);
        luma_of[i] = static_cast<unsigned char>(c.y);
        chroma_of[i] = static_cast<std::uint32_t>(c.u) | static_cast<std::uint32_t>(c.v) << 16;
    }
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    unsigned char *luma = out;
    unsigned char *cb = out + count;
    unsigned char *cr = cb + count / 4;
    for (std::size_t i = 0; i < count; ++i)
        luma[i] = luma_of[pixels[i]];
    for (int y = 0; y < h; y += 2) {
        const unsigned char *top = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        const unsigned char *bottom = top + w;
        for (int x = 0; x < w; x += 2) {
            // Each chroma sample is the mean of its 2 by 2 pixels, rounded.
            const std::uint32_t sum = chroma_of[top[x]] + chroma_of[top[x + 1]] + chroma_of[bottom[x]] +
                                      chroma_of[bottom[x + 1]] + (2u | 2u << 16);
            *cb++ = static_cast<unsigned char>((sum & 0xFFFF) / 4);
            *cr++ = static_cast<unsigned char>((sum >> 16) / 4);
        }
    }
}

void as_yuv444(const unsigned char *pixels, int w, int h, const unsigned char colours[256 * 3], unsigned char *out)
{
    unsigned char planes_of[3][256];
    for (int i = 0; i < 256; ++i) {
        const yuv c = to_yuv(colours + i * 3);
        planes_of[0][i] = static_cast<unsigned char>(c.y);
        planes_of[1][i] = static_cast<unsigned char>(c.u);
        planes_of[2][i] = static_cast<unsigned char>(c.v);
    }
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (const unsigned char *plane : planes_of) {
        for (std::size_t i = 0; i < count; ++i)
            out[i] = plane[pixels[i]];
        out += count;
    }
}

void as_rgb24(const unsigned char *pixels, int w, int h, const unsigned char colours[256 * 3], unsigned char *out)
{
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    for (std::size_t i = 0; i < count; ++i, out += 3)
        std::memcpy(out, colours + pixels[i] * 3, 3);
}

}  // namespace

int scaled_length(int full, double scale)
{
    // Halving, truncating and doubling rounds down to an even number: 200 at 0.625 is 125 and
    // becomes 124. The minimum keeps a tiny scale from giving a side of 0.
    return std::max(2, static_cast<int>(full * scale / 2.0) * 2);
}

std::size_t layout_bytes(pixel_layout layout, int width, int height)
{
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (layout) {
    // One luma byte a pixel and two quarter-size chroma planes: 4 by 2 pixels take 8 + 2 + 2 = 12
    // bytes.
    case pixel_layout::yuv420: return count * 3 / 2;
    case pixel_layout::yuv444: return count * 3;
    case pixel_layout::rgb24: return count * 3;
    case pixel_layout::palette8: return count;
    case pixel_layout::none: break;
    }
    return 0;
}

const char *layout_fourcc(pixel_layout layout)
{
    // matroska_head copies exactly four characters, so a code meant for it must come from one of
    // the first three layouts.
    switch (layout) {
    case pixel_layout::yuv420: return "I420";
    case pixel_layout::yuv444: return "444P";
    case pixel_layout::rgb24: return "RGB\x18";
    case pixel_layout::palette8:
    case pixel_layout::none: break;
    }
    return "";
}

void convert_picture(pixel_layout layout, const unsigned char *pixels, int width, int height, const RGB *palette,
                     unsigned char *out)
{
    unsigned char colours[256 * 3];
    widen_palette(palette, colours);
    if (layout == pixel_layout::yuv420)
        as_yuv420(pixels, width, height, colours, out);
    else if (layout == pixel_layout::yuv444)
        as_yuv444(pixels, width, height, colours, out);
    else if (layout == pixel_layout::rgb24)
        as_rgb24(pixels, width, height, colours, out);
    else if (layout == pixel_layout::palette8)
        std::memcpy(out, pixels, layout_bytes(layout, width, height));
}
