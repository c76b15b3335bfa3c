// The first visit, on the opaque backdrop.

#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "transitions.h"
#include "visit.h"

void play_act_one()
{
    screen_backdrop(frame_kind::plain, PANEL_A);
    film_fade_in(FADE_143_MS);
    play_visit(ACT_ONE_VISIT);
    film_wait(1000);
    film_fade_out(FADE_200_MS);
}
