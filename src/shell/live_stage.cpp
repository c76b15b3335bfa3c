// The stage as the player has it: the library's own rest, mixer, palette
// and screen.

#include <algorithm>

#include "../film/film_objects.h"
#include "../film/quit_request.h"
#include "../film/stage.h"

namespace {
// Long rests are taken in slices that add up to their length, so Esc ends
// one within a few milliseconds.
constexpr unsigned REST_SLICE_MS = 5;
}

void stage_rest(unsigned ms)
{
    while (ms > 0 && !quit_requested()) {
        const unsigned slice = std::min(ms, REST_SLICE_MS);
        rest(slice);
        ms -= slice;
    }
}

void stage_play_sample(const SAMPLE *sample, int volume, int pan, int frequency)
{
    play_sample(sample, volume, pan, frequency, 0);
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
