// The library's sample mixer, one voice at a time: what a play_sample call
// sounds like through the library's ALSA driver, to the bit, for anything
// that plays the film's sound without the library's own mixing thread (the
// capture's track, a browser, tests that set a recording against it).
//
// It follows the mixer at the library's default settings: interpolated
// mixing (quality 2), volume per voice 1, no global volume, stereo 16-bit
// output. A non-looping voice starts at the first point of its sample and
// steps through it by play_sample's integer step.
#pragma once

#include <allegro.h>

#include <cstdint>

// The rate the library mixes at through ALSA here (its default, which the
// device has always granted).
constexpr int MIX_RATE = 44100;

// The mixer adds voices up in 24-bit fixed point: MIX_SCALE steps of the
// mix are one step of the 16-bit sample that reaches the device.
constexpr int MIX_SCALE = 256;

// How far a voice moves through its sample per output frame, in 1/256 of a
// sample point, for play_sample's `frequency` (thousandths of the sample's
// rate, above 0). The library truncates twice: to whole hertz, then to the
// 1/256 step, so a voice plays a little slower than asked (the crosser's
// tenth runs at 0.9375 of it). 0 for a voice too slow to move at all.
int voice_step(const SAMPLE *sample, int frequency);

// Output frames at MIX_RATE that a voice of `sample` played at `frequency`
// thousandths lasts. A voice whose step is 0 never ends: INT64_MAX.
std::int64_t voice_frames(const SAMPLE *sample, int frequency);

// Adds output frames [from, from + count) of that voice (frame 0 is the
// first the library mixes after play_sample), with play_sample's volume
// (0-255), pan (0-255) and frequency, into `out`: interleaved left/right,
// 2 * count values at the mixer's scale (MIX_SCALE per 16-bit step).
// Frames past the voice's end add nothing.
void mix_voice(const SAMPLE *sample, int volume, int pan, int frequency,
               std::int64_t from, std::int64_t count, std::int32_t *out);

// The signed 16-bit sample the library hands the device for a mixed value:
// clipped, and the fraction dropped towards minus infinity.
std::int16_t output_sample(std::int32_t mixed);
