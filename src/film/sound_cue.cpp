/*
 * Hands a cue to the stage once step_begins has returned.
 */
#include "sound_cue.h"

#include "quit_request.h"
#include "stage.h"

void sound_cue(cue_name cue)
{
    step_begins();
    stage_play_cue(cue);
}
