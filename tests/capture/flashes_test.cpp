// The film stays under WCAG 2.3.1's thresholds: no area of the flash area
// threshold flashes more than three times in any one second, neither in
// luminance (a general flash) nor in saturated red (a red flash).
//
// The pictures are the capture's, 60 a second, as a 60 Hz display shows
// them. The flash area threshold is a quarter of a 10 degree field of view:
// WCAG's estimate of that field is 341 by 256 pixels of a 1024 by 768
// screen at a typical viewing distance, and the film fills a screen of that
// size, so the field is the same share of its 640 by 480 pixels, 213 by 160,
// and the threshold 8520 pixels flashing together within any such field.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "resources/screen_size.h"
#include "virtual_stage/virtual_stage.h"
#include "capture/picture_sampler.h"
#include "capture_run.h"
#include "flash_meter.h"

namespace {

constexpr int FPS = 60;
constexpr int FIELD_W = 213, FIELD_H = 160;

flash_meter *meter = nullptr;

bool to_meter(const BITMAP *picture, const RGB *palette, std::int64_t, bool, std::string &)
{
    meter->add(picture->line, palette);
    return true;
}

void follow(std::int64_t from_us, std::int64_t to_us)
{
    sample_stretch(from_us, to_us);
}

std::string where(const flash_finding &f)
{
    if (f.frame < 0)
        return "no flash anywhere";
    char text[160];
    std::snprintf(text, sizeof text, "%d in the second up to %.2f s, in the field at %d,%d", f.flashes,
                  static_cast<double>(f.frame + 1) / FPS, f.x, f.y);
    return text;
}

// A small screen, for the meter's own cases: 64 by 48 with a field of 20
// by 16, so a threshold of 80 pixels.
constexpr int W = 64, H = 48;

struct pattern {
    const char *name;
    int square;          // side of the square that changes (W: the whole screen)
    int frames_a_change; // pictures between changes of colour
    RGB one, other;
    bool checkered;      // every other pixel changes the other way
    int general, red;    // the worst second's flashes the meter must find
    int any_phase;       // and of pixels each on its own
};

// Each row catches a fault of its own: flashes not counted at all, the
// area threshold ignored, the 0.8 rule on the darker end ignored, red
// not told from luminance, a shimmer of opposite changes taken for a flash.
const pattern PATTERNS[] = {
    {"black and white, ten times a second", W, 3, {0, 0, 0, 0}, {63, 63, 63, 0}, false, 10, 0, 10},
    {"black and white, three times a second", W, 10, {0, 0, 0, 0}, {63, 63, 63, 0}, false, 3, 0, 3},
    {"a square under the area threshold", 8, 3, {0, 0, 0, 0}, {63, 63, 63, 0}, false, 0, 0, 0},
    {"a square over the area threshold", 10, 3, {0, 0, 0, 0}, {63, 63, 63, 0}, false, 10, 0, 10},
    {"white and pale grey, the darker above 0.8", W, 3, {60, 60, 60, 0}, {63, 63, 63, 0}, false, 0, 0, 0},
    {"red and black, four times a second", W, 7, {0, 0, 0, 0}, {63, 0, 0, 0}, false, 4, 4, 4},
    {"red and a little less red, no red change", W, 3, {63, 0, 0, 0}, {62, 0, 0, 0}, false, 0, 0, 0},
    {"a checkerboard swapping its squares", W, 3, {0, 0, 0, 0}, {63, 63, 63, 0}, true, 0, 0, 10},
};

}  // namespace

TEST(flashes, the_meter_counts_general_and_red_flashes_over_the_area_threshold)
{
    for (const pattern &p : PATTERNS) {
        SCOPED_TRACE(p.name);
        flash_meter m(W, H, FPS, 20, 16);
        std::vector<unsigned char> pixels(W * H, 0);
        std::vector<const unsigned char *> rows;
        for (int y = 0; y < H; ++y)
            rows.push_back(&pixels[static_cast<std::size_t>(y) * W]);
        for (int y = 0; y < p.square && y < H; ++y)
            for (int x = 0; x < p.square && x < W; ++x)
                pixels[static_cast<std::size_t>(y) * W + x] = p.checkered && (x + y) % 2 ? 2 : 1;
        RGB palette[256] = {};
        for (int frame = 0; frame < 2 * FPS; ++frame) {
            const bool on = frame / p.frames_a_change % 2 == 1;
            palette[0] = p.one;
            palette[1] = on ? p.other : p.one;
            palette[2] = on ? p.one : p.other;
            m.add(rows.data(), palette);
        }
        EXPECT_EQ(m.worst_general().flashes, p.general) << where(m.worst_general());
        EXPECT_EQ(m.worst_red().flashes, p.red) << where(m.worst_red());
        EXPECT_EQ(m.worst_general_any_phase().flashes, p.any_phase) << where(m.worst_general_any_phase());
    }
}

TEST(flashes, the_film_flashes_at_most_three_times_a_second)
{
    std::int64_t film_end = 0;
    showing_trace(1, 1440, film_end);   // opens the film
    flash_meter m(SCREEN_W_PX, SCREEN_H_PX, FPS, FIELD_W, FIELD_H);
    meter = &m;
    begin_pictures({0, NO_END_YET, FPS}, to_meter);
    stage_on_advance = follow;
    film_end = play_film_from_start(1, 1440);
    stage_on_advance = nullptr;
    end_window_at(film_end + 3'000'000);
    sample_stretch(film_end, film_end + 3'000'000);
    meter = nullptr;
    ASSERT_GT(pictures_written(), 50 * FPS);

    const flash_finding general = m.worst_general(), red = m.worst_red();
    std::printf("general flashes, the worst second: %s\nred flashes, the worst second: %s\n"
                "each pixel on its own, together or not: %s\n",
                where(general).c_str(), where(red).c_str(), where(m.worst_general_any_phase()).c_str());
    EXPECT_LE(general.flashes, 3) << where(general);
    EXPECT_LE(red.flashes, 3) << where(red);
}
