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
    const char *words;
};

// The captions seen in the output [from_us, end_us) of the film's clock,
// in its own time from 0: each from its cue's moment (rounded to the
// millisecond) until its sound ends or CAPTION_LEAST_US have passed,
// whichever is later, cut at the output's ends.
std::vector<caption_span> captions_between(const std::vector<timed_caption> &captions, std::int64_t from_us,
                                           std::int64_t end_us);

// A WebVTT file of those captions, numbered from 1.
std::string webvtt(const std::vector<caption_span> &captions);
