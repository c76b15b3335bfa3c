// The progress line of a long capture, on stderr, rewritten in place: only
// when stderr is a terminal, where it can be rewritten.
#pragma once

#include <cstdint>

// `wanted` is false for --quiet; `film_us_total` is -1 while the showing's
// length is not known.
void begin_progress(bool wanted, std::int64_t film_us_total);
// At most a few times a second, whatever the rate of calls; `pictures` is
// -1 for an output without any.
void show_progress(std::int64_t film_us, std::int64_t pictures);
void end_progress();
