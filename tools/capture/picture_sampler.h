// Turns the film's clock into the capture's pictures: picture k shows, at
// its instant start + k / fps, the screen as last drawn through the palette
// in force at that instant.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>

struct picture_window {
    std::int64_t start_us;
    std::int64_t end_us;   // NO_END_YET until the showing's end is known
    int fps;
};
constexpr std::int64_t NO_END_YET = INT64_MAX;

// Receives picture `index` of the window. `repeat` says it is the picture
// before once more (the same screen and palette), so a sink may reuse its
// work or leave it out. Returns false (with `error` set) when the picture
// cannot be written.
using picture_sink = bool (*)(const BITMAP *picture, const RGB *palette, std::int64_t index, bool repeat,
                              std::string &error);

// Pictures the window holds: every instant start + k / fps before its end.
std::int64_t pictures_in(const picture_window &window);
// The film time of picture `index` at the window's steady rate, rounded down
// to the microsecond.
std::int64_t picture_time_us(const picture_window &window, std::int64_t index);

// Thrown out of the film when the window has all it needs.
struct window_complete {};
// Thrown out of the film when a picture cannot be written or the capture is interrupted.
struct capture_failed {
    std::string why;
};

void begin_pictures(const picture_window &window, picture_sink sink);
// The screen and palette hold for [from_us, to_us): the pictures due in it go to the sink.
void sample_stretch(std::int64_t from_us, std::int64_t to_us);
// The window ends at `end_us` (when it was open).
void end_window_at(std::int64_t end_us);
const picture_window &current_window();
std::int64_t pictures_written();

// Set from a signal handler: the next stretch or picture ends the capture.
void interrupt_capture(int signal_number);
bool capture_interrupted();
int interrupting_signal();
