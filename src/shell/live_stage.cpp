// The stage as the player has it: the library's own rest, mixer, palette
// and screen.

#include <algorithm>
#include <chrono>

#include "film/film_objects.h"
#include "film/quit_request.h"
#include "film/stage.h"

namespace {
// Long rests are taken in short slices so that Esc ends one within a few
// milliseconds. Each rest overshoots a little, so the slices run to a
// deadline rather than being counted: a pause keeps its length.
constexpr long long REST_SLICE_MS = 5;
}

void stage_rest(unsigned ms)
{
    using std::chrono::steady_clock;
    const steady_clock::time_point end = steady_clock::now() + std::chrono::milliseconds(ms);
    while (!quit_requested()) {
        // Whole milliseconds left, rounded to nearest: the rest ends within
        // half a millisecond of its length, and a 1 ms rest is one rest(1).
        const long long left_us =
            std::chrono::duration_cast<std::chrono::microseconds>(end - steady_clock::now()).count();
        const long long slice = std::min((left_us + 500) / 1000, REST_SLICE_MS);
        if (slice <= 0)
            break;
        rest(static_cast<unsigned>(slice));
    }
}

void stage_frame_step()
{
    stage_rest(1);
}

void stage_play_cue(cue_name cue)
{
    const cue_row &row = SOUND_CUES[cue];
    play_sample(film_sample_at(row.sample), row.volume, row.pan, row.frequency, 0);
}

void stage_set_palette(const RGB *palette)
{
    set_palette(palette);
}

void stage_fade_from(const RGB *from, const RGB *to, int speed)
{
    fade_from(from, to, speed);
}

void stage_fade_out(int speed)
{
    fade_out(speed);
}

void stage_present(BITMAP *frame)
{
    blit(frame, screen, 0, 0, 0, 0, SCREEN_W_PX, SCREEN_H_PX);
}
