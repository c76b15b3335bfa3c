// Turns the film's clock into pictures at a steady rate: picture k of the
// output shows, at film time start + k / fps, the screen as last drawn
// through the palette in force at that instant.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>

struct picture_window {
    std::int64_t start_us;
    std::int64_t end_us;
    int fps;
};

// Receives each picture in turn. `unchanged` says the screen and the
// palette are those of the picture before, so a sink may reuse its work.
// Returns false (with `error` set) when the picture cannot be written.
using picture_sink = bool (*)(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error);

// Pictures the window holds: every instant start + k / fps before its end.
std::int64_t pictures_in(const picture_window &window);

// Thrown out of the film once the window's last picture is written.
struct window_complete {};
// Thrown out of the film when a picture cannot be written or the capture is interrupted.
struct capture_failed {
    std::string why;
};

void begin_pictures(const picture_window &window, picture_sink sink);
// For stage_on_advance: the screen and palette hold for [from_us, to_us).
void sample_stretch(std::int64_t from_us, std::int64_t to_us);
std::int64_t pictures_written();

// Set from a signal handler: the next picture ends the capture.
void interrupt_capture();
bool capture_interrupted();
