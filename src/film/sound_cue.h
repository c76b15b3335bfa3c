#pragma once

// Starts a sample once and returns at once; the library mixes it on its own.
// frequency is in thousandths of the recorded rate.
void sound_cue(int sample_position, int volume, int pan, int frequency);
