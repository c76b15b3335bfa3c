// The last visit, cut in on whatever the third act left on the screen.

#include "pacing.h"
#include "scenes.h"
#include "transitions.h"
#include "visit.h"

void play_act_four()
{
    film_set_palette(film_palette());
    play_visit(ACT_FOUR_VISIT);
    film_wait(1000);
    film_fade_out(FADE_200_MS);
}
