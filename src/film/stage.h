// The film's only contact with time, sound, the palette hardware and the
// display. The player links the real library behind these; tests and
// offline tools link a virtual stage with a clock of its own and a memory
// screen. Everything else the film draws goes into memory bitmaps (or into
// `screen`, which a virtual stage makes a memory bitmap too).
#pragma once

#include <allegro.h>

#include "sound_cue.h"

void stage_rest(unsigned ms);
// The rest inside every frame step, between composing a frame and the next:
// the player rests 1 ms, a virtual stage moves its clock by what a frame
// step costs.
void stage_frame_step();
// Starts the cue of that row of SOUND_CUES: its sample, once, at its
// volume, pan and frequency.
void stage_play_cue(cue_name cue);
void stage_set_palette(const RGB *palette);
// `speed` in the library's unit: see fade_speed in transitions.h.
void stage_fade_from(const RGB *from, const RGB *to, int speed);
void stage_fade_out(int speed);
void stage_present(BITMAP *frame);
