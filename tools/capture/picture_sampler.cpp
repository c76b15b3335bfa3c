#include "picture_sampler.h"

#include <atomic>

#include "virtual_stage/virtual_stage.h"

namespace {

picture_window window_now{};
picture_sink sink_now = nullptr;
std::int64_t next_picture = 0;
std::int64_t last_picture = 0;
// Each stretch of time shows one screen and one palette: pictures taken
// in the same stretch are the same.
std::int64_t stretch_number = 0;
std::int64_t stretch_of_last_picture = -1;
std::atomic<bool> interrupted{false};

}  // namespace

std::int64_t pictures_in(const picture_window &w)
{
    const std::int64_t span = (w.end_us - w.start_us) * w.fps;
    return (span + 999999) / 1000000;
}

void begin_pictures(const picture_window &window, picture_sink sink)
{
    window_now = window;
    sink_now = sink;
    next_picture = 0;
    last_picture = pictures_in(window);
    stretch_of_last_picture = -1;
}

// Stretches come in order and without gaps, so every picture due before
// `to_us` and not yet taken falls in this one.
void sample_stretch(std::int64_t, std::int64_t to_us)
{
    ++stretch_number;
    const std::int64_t fps = window_now.fps;
    // Picture k is due at start + k / fps; compared as whole numbers times fps.
    while (next_picture < last_picture &&
           window_now.start_us * fps + next_picture * 1000000 < to_us * fps) {
        if (capture_interrupted())
            throw capture_failed{"interrupted"};
        std::string error;
        if (!sink_now(screen, stage_palette, stretch_of_last_picture == stretch_number, error))
            throw capture_failed{error};
        stretch_of_last_picture = stretch_number;
        ++next_picture;
    }
    if (next_picture >= last_picture)
        throw window_complete{};
}

std::int64_t pictures_written()
{
    return next_picture;
}

void interrupt_capture()
{
    interrupted.store(true);
}

bool capture_interrupted()
{
    return interrupted.load();
}
