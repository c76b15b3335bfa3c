// How far a long capture has come, on stderr: on a terminal one line
// rewritten in place (the share of the film done, pictures a second and
// the time left); elsewhere, a plain line at every tenth of the film, so a
// log stays readable; nothing at all for --quiet.
#pragma once

#include <cstdint>
#include <string>

enum class progress_form {
    none,         // --quiet
    in_place,     // stderr is a terminal
    plain_lines,  // stderr is a file or a pipe
};

// The form for stderr as it is now.
progress_form progress_form_for(bool quiet);

// The output runs over [start_us, end_us) of the film's time.
void begin_progress(progress_form form, std::int64_t start_us, std::int64_t end_us);
// At most a few times a second on a terminal, whatever the rate of calls;
// `pictures` is -1 for an output without any.
void show_progress(std::int64_t film_us, std::int64_t pictures);
// Clears the line on a terminal. Safe from the signal watcher's thread.
void end_progress();

// The text of one report, for a moment `done` (0 to 1) of the way through,
// `elapsed_s` seconds in: "42% of the film, 812 pictures a second, 3 s left".
std::string progress_text(double done, std::int64_t pictures, double elapsed_s);
