// The film as the capture plays it: loaded the way the player loads it, and
// shown on the virtual stage, where every frame step costs the same time.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "virtual_stage/virtual_stage.h"

// A sound cue as the film gave it, at its moment on the film's clock.
struct timed_cue {
    std::int64_t at_us;
    const SAMPLE *sample;
    int volume;
    int pan;
    int frequency;
};

// A sound cue's caption, on the film's clock: from the cue's moment for as
// long as its sample sounds, as the library's mixer plays it.
struct timed_caption {
    std::int64_t at_us;
    std::int64_t sounds_us;
    const char *words;
};

// Starts the library with no display and loads the datafile at `path`
// under the datafile password, through the player's own check. On failure
// `error` says why (never with the password).
bool open_film(const std::string &path, std::string &error);
void close_film();

// The sound cues of the showing just played, in order.
std::vector<timed_cue> cues_played();
// The captions of the showing just played, one for each cue, in order.
std::vector<timed_caption> captions_played();
// The cues given since `position` in the showing's trace (0 at its start),
// moving `position` past them: for following the showing as it plays.
std::vector<timed_cue> cues_since(std::size_t &position);
