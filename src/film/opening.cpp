// The title is revealed from the centre outward under its own palette.

#include "resources/screen_size.h"
#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

void play_opening()
{
    film_set_palette(title_palette());
    film_wait(500);
    sound_cue(TITLE_APPEARS);
    sound_cue(TITLE_GONG);
    for (int w = 1; w < SCREEN_W_PX; ++w) {
        reveal_strip(w);
        film_tick();
    }
    film_wait(1500);
    film_fade_out(FADE_200_MS);
}
