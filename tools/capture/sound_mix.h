// The film's sound cues mixed into one stereo track, the way the library's
// own mixer plays them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "film_showing.h"
#include "virtual_stage/library_mixer.h"

// Sample frames of the track for [start_us, end_us): one for every instant
// start + k / MIX_RATE before the end.
std::int64_t track_frames(std::int64_t start_us, std::int64_t end_us);

// Interleaved left/right 16-bit samples of [start_us, end_us). Each cue
// starts at the sample frame nearest its moment (a cue before start_us is
// heard from where it has got to), never loops, and sounds as the library's
// mixer plays it (library_mixer.h), integer step and all.
std::vector<std::int16_t> mix_cues(const std::vector<timed_cue> &cues, std::int64_t start_us,
                                   std::int64_t end_us);

// The same mix made as the film plays: cues are added as they come and the
// track is taken in pieces, each piece once no cue still to come can reach
// it. Taking the whole track in any number of pieces gives the same samples
// as mix_cues.
struct sound_mixer {
    std::int64_t start_us = 0;
    std::int64_t taken = 0;              // sample frames handed out so far
    std::vector<std::int32_t> pending;   // interleaved, from frame `taken` on, at the mixer's scale
};

void begin_mix(sound_mixer &mixer, std::int64_t start_us);
void add_to_mix(sound_mixer &mixer, const timed_cue &cue);
// Frames [taken, up_to) as interleaved 16-bit samples; none when up_to <= taken.
std::vector<std::int16_t> take_mix(sound_mixer &mixer, std::int64_t up_to);
// The first frame that a cue at or after `at_us` can reach.
std::int64_t first_frame_reachable_from(const sound_mixer &mixer, std::int64_t at_us);

// A 16-bit stereo WAV at MIX_RATE, through libsndfile.
bool write_wav(const std::string &path, const std::vector<std::int16_t> &track, std::string &error);
