// The progress line of a long capture, on stderr, rewritten in place.
#pragma once

#include <cstdint>

void begin_progress(bool shown, std::int64_t film_us_total, std::int64_t pictures_total);
// At most a few times a second, whatever the rate of calls.
void show_progress(std::int64_t film_us, std::int64_t pictures);
void end_progress();
