// The title is revealed from the centre outward under its own palette.

#include "resources/datafile_layout.h"
#include "film_objects.h"
#include "pacing.h"
#include "quit_request.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

namespace {

// One strip of the reveal: the whole title squeezed into w columns around
// the centre, straight onto the screen. Column 0 is never reached.
void reveal_strip(int w)
{
    step_begins();
    stretch_blit(title_picture, screen, 0, 0, SCREEN_W_PX, SCREEN_H_PX, SCREEN_W_PX / 2 - w / 2, 0, w,
                 SCREEN_H_PX);
}

}  // namespace

void play_opening()
{
    film_set_palette(title_palette());
    film_wait(500);
    sound_cue(DAT_SAMPLE_4, 255, 128, 1000);
    sound_cue(DAT_SAMPLE_6, 255, 128, 255);   // a quarter speed, starting with the first
    for (int w = 1; w < SCREEN_W_PX; ++w) {
        reveal_strip(w);
        film_tick();
    }
    film_wait(1500);
    film_fade_out(10);
}
