/*
 * Paints shapes by way of a mask. begin_shape hands out a cleared mask, the caller fills it with
 * colour 1, and finish_shape finds its bounds, inks the outline, shades the inside and frees it.
 * The shading turns a light value into a ramp shade, dithered by pixel position. Pixels are read
 * and written as single bytes through the bitmap's line pointers, so canvas and mask must both be
 * 8-bit and of the same size.
 */
#include "paint.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Dithered shade of a ramp for an intensity from 0 (dark) to 1 (light).
int dithered(const paint_style &s, double intensity, int x, int y)
{
    // Light values may stray outside 0 to 1 and are clamped here. The threshold stays below 1, so
    // a whole level is kept as it is, while shades 2 to 14 at intensity 0.55 give level 8.6: 10 of
    // every 16 pixels take shade 9 and the other 6 take 8.
    intensity = std::clamp(intensity, 0.0, 1.0);
    const double level = s.dark + intensity * (s.light - s.dark);
    const double threshold = (BAYER[y & 3][x & 3] + 0.5) / 16.0;
    return shade(s.colours, static_cast<int>(std::floor(level + threshold)));
}

// Points off the mask count as outside, so callers may probe past its edges, and a shape cut by
// the canvas edge is lit as if it ended there.
bool inside(const BITMAP *mask, int x, int y)
{
    return x >= 0 && y >= 0 && x < mask->w && y < mask->h && mask->line[y][x] != 0;
}

struct box {
    int x0, y0, x1, y1;
    bool empty() const { return x1 < x0; }
};

box bounds(const BITMAP *mask)
{
    // Starts inside out, so the first set pixel fixes all four sides; an empty mask leaves x1 at
    // -1, which is what empty() tests.
    box b{mask->w, mask->h, -1, -1};
    for (int y = 0; y < mask->h; ++y)
        for (int x = 0; x < mask->w; ++x)
            if (mask->line[y][x]) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

// Treats the bounding box as a ball, whatever the shape in it: nx and ny run from about -1 to 1
// across the box and nz is the height of the ball there, held at 0 in the corners. The centre gets
// 0.12 + 0.95 * 0.67, about 0.76, and the side turned away keeps 0.12.
double round_light(const box &b, int x, int y)
{
    const double rx = (b.x1 - b.x0 + 1) / 2.0, ry = (b.y1 - b.y0 + 1) / 2.0;
    const double nx = (x + 0.5 - b.x0 - rx) / rx, ny = (y + 0.5 - b.y0 - ry) / ry;
    const double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
    // Light from the upper left and a little in front.
    const double diffuse = std::max(0.0, -0.48 * nx - 0.56 * ny + 0.67 * nz);
    return 0.12 + 0.95 * diffuse;
}

double flat_light(const BITMAP *mask, const box &b, int x, int y)
{
    const double h = b.y1 - b.y0 + 1, w = b.x1 - b.x0 + 1;
    double light = 0.8 - 0.3 * (y - b.y0) / h - 0.1 * (x - b.x0) / w;
    // The dark rim is tested first, so where a part is too thin to hold both rims it comes out
    // dark.
    if (!inside(mask, x + 3, y + 3))
        light -= 0.3;
    else if (!inside(mask, x - 2, y - 2))
        light += 0.25;
    return light;
}

void draw_outline(BITMAP *canvas, const BITMAP *mask, const box &b, int width)
{
    for (int y = b.y0 - width; y <= b.y1 + width; ++y)
        for (int x = b.x0 - width; x <= b.x1 + width; ++x) {
            // Line pointers don't clip, so points off the canvas must be skipped here. Points
            // inside the mask are left to the fill.
            if (x < 0 || y < 0 || x >= canvas->w || y >= canvas->h || inside(mask, x, y))
                continue;
            bool near = false;
            // The extra 1 rounds the brush: width 2 reaches (1, 2) but not (2, 2), and width 1
            // still takes in the diagonals.
            for (int dy = -width; dy <= width && !near; ++dy)
                for (int dx = -width; dx <= width && !near; ++dx)
                    near = dx * dx + dy * dy <= width * width + 1 && inside(mask, x + dx, y + dy);
            if (near)
                canvas->line[y][x] = INK;
        }
}

}  // namespace

BITMAP *begin_shape(const BITMAP *canvas)
{
    BITMAP *mask = create_bitmap(canvas->w, canvas->h);
    clear_to_color(mask, 0);
    return mask;
}

// The mask is freed even when it is empty, so the caller must not touch it afterwards.
void finish_shape(BITMAP *canvas, BITMAP *mask, const paint_style &style)
{
    const box b = bounds(mask);
    if (!b.empty()) {
        if (style.outline > 0)
            draw_outline(canvas, mask, b, style.outline);
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x)
                if (mask->line[y][x]) {
                    const double light = style.how == lighting::round ? round_light(b, x, y)
                                                                       : flat_light(mask, b, x, y);
                    canvas->line[y][x] = static_cast<unsigned char>(dithered(style, light, x, y));
                }
    }
    destroy_bitmap(mask);
}

void paint_ellipse(BITMAP *canvas, int cx, int cy, int rx, int ry, const paint_style &style)
{
    BITMAP *m = begin_shape(canvas);
    ellipsefill(m, cx, cy, rx, ry, 1);
    finish_shape(canvas, m, style);
}

void polygon_mask(BITMAP *mask, std::initializer_list<point> corners)
{
    std::vector<int> xy;
    for (const point &p : corners) {
        xy.push_back(p.x);
        xy.push_back(p.y);
    }
    polygon(mask, static_cast<int>(corners.size()), xy.data(), 1);
}

void paint_polygon(BITMAP *canvas, std::initializer_list<point> corners, const paint_style &style)
{
    BITMAP *m = begin_shape(canvas);
    polygon_mask(m, corners);
    finish_shape(canvas, m, style);
}

void thick_line(BITMAP *bmp, point from, point to, int radius, int colour)
{
    // One more than the longer axis, so steps is never 0, even when both ends are the same point,
    // and neighbouring discs lie at most a pixel apart. From (0, 0) to (10, 4) it takes 11 steps
    // and 12 discs.
    const int steps = std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) + 1;
    for (int i = 0; i <= steps; ++i)
        circlefill(bmp, from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps,
                   radius, colour);
}

void paint_limb(BITMAP *canvas, point from, point to, int radius, const paint_style &style)
{
    BITMAP *m = begin_shape(canvas);
    thick_line(m, from, to, radius, 1);
    finish_shape(canvas, m, style);
}

void dither_gradient(BITMAP *canvas, int x0, int y0, int x1, int y1, ramp colours,
                     int level_top, int level_bottom)
{
    const paint_style s{colours, level_top, level_bottom};
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            putpixel(canvas, x, y, dithered(s, y1 > y0 ? double(y - y0) / (y1 - y0) : 0.0, x, y));
}

void brighten_shape(BITMAP *canvas, BITMAP *mask, int delta)
{
    for (int y = 0; y < canvas->h; ++y)
        for (int x = 0; x < canvas->w; ++x) {
            ramp r;
            int level;
            // ramp_of refuses the fixed colours, so ink and white keep their look; shade() stops
            // the rest at the ends of their ramp.
            if (mask->line[y][x] && ramp_of(canvas->line[y][x], &r, &level))
                canvas->line[y][x] = static_cast<unsigned char>(shade(r, level + delta));
        }
    destroy_bitmap(mask);
}

void draw_eye(BITMAP *canvas, int x, int y, int rx, int ry, int dx, int dy)
{
    ellipsefill(canvas, x, y, rx + 1, ry + 1, INK);
    ellipsefill(canvas, x, y, rx - 1, ry - 1, WHITE);
    // Half the smaller radius: an eye of 15 by 18 gets a pupil of 7 and a glint of 2, while a
    // pupil under 3 gets no glint.
    const int pr = std::max(1, std::min(rx, ry) / 2);
    circlefill(canvas, x + dx, y + dy, pr, INK);
    if (pr >= 3)
        circlefill(canvas, x + dx - pr / 3, y + dy - pr / 3, std::max(1, pr / 3), WHITE);
}

void draw_smile(BITMAP *canvas, int cx, int cy, int rx, int ry, int width)
{
    // Rows grow downwards, so 20 to 160 degrees trace the bottom of the ellipse.
    for (int a = 20; a <= 160; a += 2) {
        const double t = a * M_PI / 180.0;
        circlefill(canvas, cx + static_cast<int>(std::lround(rx * std::cos(t))),
                   cy + static_cast<int>(std::lround(ry * std::sin(t))), width / 2, INK);
    }
}

void clear_border(BITMAP *canvas)
{
    rect(canvas, 0, 0, canvas->w - 1, canvas->h - 1, TRANSPARENT);
}

// Each call moves the state on, so the results depend on how many calls came before. A state of 0
// would stay 0 for good, so the seed must not be 0, and n must be above 0.
int scatter::below(int n)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % static_cast<std::uint32_t>(n));
}
