#include "picture_sampler.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "virtual_stage/virtual_stage.h"

namespace {

picture_window window_now{};
picture_sink sink_now = nullptr;
std::int64_t next_picture = 0;
std::int64_t last_picture = 0;   // one past the last, or NO_END_YET
// Each stretch of time shows one screen and one palette: pictures taken
// in the same stretch are the same. Across stretches the screen may still
// be the same, which the copy of the last picture tells.
std::int64_t stretch_number = 0;
std::int64_t stretch_of_last_picture = -1;
std::vector<unsigned char> last_pixels;
PALETTE last_palette;
std::atomic<int> interrupted{0};

bool same_as_last_picture(const BITMAP *picture, const RGB *palette)
{
    if (last_pixels.empty() || std::memcmp(palette, last_palette, sizeof(PALETTE)) != 0)
        return false;
    const auto w = static_cast<std::size_t>(picture->w);
    for (int y = 0; y < picture->h; ++y)
        if (std::memcmp(picture->line[y], last_pixels.data() + w * static_cast<std::size_t>(y), w) != 0)
            return false;
    return true;
}

void remember_picture(const BITMAP *picture, const RGB *palette)
{
    const auto w = static_cast<std::size_t>(picture->w);
    last_pixels.resize(w * static_cast<std::size_t>(picture->h));
    for (int y = 0; y < picture->h; ++y)
        std::memcpy(last_pixels.data() + w * static_cast<std::size_t>(y), picture->line[y], w);
    std::memcpy(last_palette, palette, sizeof(PALETTE));
}

bool picture_due_before(std::int64_t index, std::int64_t to_us)
{
    // Due at start + k / fps; compared as whole numbers times fps.
    const std::int64_t fps = window_now.fps;
    return window_now.start_us * fps + index * 1000000 < to_us * fps;
}

}  // namespace

std::int64_t pictures_in(const picture_window &w)
{
    if (w.end_us == NO_END_YET)
        return NO_END_YET;
    const std::int64_t span = (w.end_us - w.start_us) * w.fps;
    return (span + 999999) / 1000000;
}

std::int64_t picture_time_us(const picture_window &w, std::int64_t index)
{
    return w.start_us + index * 1000000 / w.fps;
}

void begin_pictures(const picture_window &window, picture_sink sink)
{
    window_now = window;
    sink_now = sink;
    next_picture = 0;
    last_picture = pictures_in(window);
    stretch_of_last_picture = -1;
    last_pixels.clear();
}

void end_window_at(std::int64_t end_us)
{
    if (end_us < window_now.end_us)
        window_now.end_us = end_us;
    last_picture = pictures_in(window_now);
}

const picture_window &current_window()
{
    return window_now;
}

// Stretches come in order and without gaps, so every picture due before
// `to_us` and not yet taken falls in this one.
void sample_stretch(std::int64_t, std::int64_t to_us)
{
    ++stretch_number;
    while (next_picture < last_picture && picture_due_before(next_picture, to_us)) {
        if (capture_interrupted())
            throw capture_failed{"interrupted"};
        const bool repeat = stretch_of_last_picture == stretch_number || same_as_last_picture(screen, stage_palette);
        if (!repeat)
            remember_picture(screen, stage_palette);
        std::string error;
        if (!sink_now(screen, stage_palette, next_picture, repeat, error))
            throw capture_failed{error};
        stretch_of_last_picture = stretch_number;
        ++next_picture;
    }
}

std::int64_t pictures_written()
{
    return next_picture;
}

void interrupt_capture(int signal_number)
{
    interrupted.store(signal_number);
}

bool capture_interrupted()
{
    return interrupted.load() != 0;
}

int interrupting_signal()
{
    return interrupted.load();
}
