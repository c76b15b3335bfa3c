// The sound cues' captions as a WebVTT file, timed from the showing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "film_showing.h"

// The least time a caption stays up, so that the shortest sounds (a third
// of a second) can still be read: captions of longer sounds stay up as long
// as their sound.
constexpr std::int64_t CAPTION_LEAST_US = 1000000;

// A caption's time on the output's clock, in whole milliseconds.
struct caption_span {
    std::int64_t start_ms, end_ms;
    std::string words;   // a line, or one line for each caption shown together
};

// The captions seen in the output [from_us, end_us) of the film's clock,
// in its own time from 0: each from its cue's moment (rounded to the
// millisecond) until its sound ends or CAPTION_LEAST_US have passed,
// whichever is later, cut at the output's ends.
std::vector<caption_span> captions_between(const std::vector<timed_caption> &captions, std::int64_t from_us,
                                           std::int64_t end_us);

// The same captions one at a time, as a subtitle track must hold them: the
// stretches between every start and end, each with the lines of all the
// captions up then, in the order they came.
std::vector<caption_span> one_at_a_time(const std::vector<caption_span> &captions);

// A WebVTT file of those captions, numbered from 1.
std::string webvtt(const std::vector<caption_span> &captions);
