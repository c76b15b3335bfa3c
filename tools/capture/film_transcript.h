// What is seen and heard in the film, as plain text: each scene's
// description where the scene begins, and the sounds' captions at their
// moments, for readers who can neither see nor hear it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "caption_track.h"

// The transcript of the output [from_us, end_us) of the showing whose
// scenes began at `scene_starts` (film clock) and whose captions are
// `captions` (from captions_between, on the output's clock). Times are the
// output's, as m:ss.s; the text is wrapped at 76 columns.
std::string film_transcript(const std::vector<std::int64_t> &scene_starts,
                            const std::vector<caption_span> &captions, std::int64_t from_us, std::int64_t end_us);
