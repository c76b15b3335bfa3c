#include "sound_cue.h"

#include "film_objects.h"
#include "quit_request.h"
#include "stage.h"

void sound_cue(int sample_position, int volume, int pan, int frequency)
{
    step_begins();
    stage_play_sample(film_sample_at(sample_position), volume, pan, frequency);
}
