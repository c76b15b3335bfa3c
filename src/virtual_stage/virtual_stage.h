// A stage with a clock of its own and a memory screen. The film runs on it
// as fast as the machine can draw; every rest, sound, palette change and
// present is written to a trace instead of reaching any device.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

enum class stage_event_kind {
    rest,         // a = milliseconds
    frame_step,   // the rest inside a frame step (stage_frame_step)
    cue,          // a = the cue: its row of SOUND_CUES
    set_palette,  // palette = what was set
    fade,         // a = speed, palette = target, from = start (null for a fade out)
    present,      // a = number of the frame presented, from 0
};

struct stage_event {
    stage_event_kind kind;
    std::int64_t at_us;   // virtual time at which the event began
    int a = 0;
    const RGB *palette = nullptr;
    const RGB *from = nullptr;
};

// Starts the library with no system driver, makes `screen` a 640 by 480
// memory bitmap cleared to colour 0, and resets the clock and the trace.
bool virtual_stage_open();
void virtual_stage_close();
void virtual_stage_reset();   // clock, trace and palette back to the start

// How opening the film went.
enum class film_opening {
    opened,
    no_library,      // the library would not start
    refused,         // the datafile check or the library's loader refused the file
    out_of_memory,   // no memory for back_buffer
};

// The film as the player opens it, on this stage: the stage started unless
// it is up already, the datafile at `path` loaded under the datafile
// password through the player's own check (the password cleared again
// afterwards), and back_buffer made. Masked blits go eight pixels at a time
// (the same pixels), since most frames are full-screen masked blits. The
// datafile check's report goes to `report` if given.
struct datafile_report;
film_opening open_film_on_stage(const char *path, datafile_report *report = nullptr);
// Releases the film's objects and closes the stage, whatever was opened.
void close_film_on_stage();

extern std::vector<stage_event> stage_trace;
extern std::int64_t stage_clock_us;
extern PALETTE stage_palette;             // the palette in force

// What a frame step (stage_frame_step) moves the clock by: 1000, the
// player's 1 ms rest, by default. A recorder that gives each frame step one
// nominal cost (composition, rest and present together, as a real machine
// takes them) sets it to that cost.
extern std::int64_t stage_frame_step_us;

// A frame step of the player on an ordinary idle machine under Xvfb: the
// 1 ms rest takes about 1.09 ms, composing 0.1 to 0.2 ms and the present
// 0.09 ms, so about 1.4 ms, and a reveal strip (stretch_blit and rest)
// about 1.57 ms. Over the film's frame steps (639 of them strips) that
// averages about 1.44 ms, which is also the median frame step measured in
// a whole showing of the player. What the capture and the page give a
// frame step unless told otherwise.
constexpr std::int64_t DEFAULT_FRAME_COST_US = 1440;

// Called before the clock moves on, with the screen and stage_palette as
// they stand for that whole stretch of time (for recorders).
extern void (*stage_on_advance)(std::int64_t from_us, std::int64_t to_us);

// Called after each present, with the frame on the screen.
extern void (*stage_on_present)(int frame);

// Called as each event is added to the trace, before the clock moves on.
extern void (*stage_on_event)(const stage_event &e);

// One retrace of the library's simulated 70 Hz vertical blank, in microseconds.
constexpr double RETRACE_US = 17045.0 * 1000000.0 / 1193181.0;

// When each scene of FILM_SCENES began in the showing last played, on its
// clock: for a transcript of what is seen when.
extern std::vector<std::int64_t> stage_scene_starts;

// Plays the film once from its first step, as a fresh showing: srand(seed),
// a clean screen and back_buffer, each frame step costing frame_cost_us.
// Whatever stage_on_advance is set to sees every stretch of time. Returns
// the film's end on its clock; an exception thrown by a hook ends it early.
std::int64_t play_film_from_start(unsigned seed, std::int64_t frame_cost_us);
