#include "sound_cue.h"

#include "film_objects.h"
#include "quit_request.h"
#include "stage.h"

void sound_cue(cue_name cue)
{
    step_begins();
    const cue_row &row = SOUND_CUES[cue];
    stage_play_sample(film_sample_at(row.sample), row.volume, row.pan, row.frequency);
}
