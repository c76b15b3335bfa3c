/*
 * Runs the scene table in order, stopping at a null play.
 */
#include "scenes.h"

void play_film()
{
    for (const scene *s = FILM_SCENES; s->play; ++s)
        s->play();
}
