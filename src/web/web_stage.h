// The stage as a web page has it: the virtual stage's clock, and the page's
// canvas and Web Audio behind it. The film runs ahead of the display by a
// lookahead, keeping the pictures it makes meanwhile, so that every cue
// reaches Web Audio well before its moment; each animation frame, the
// display's instant on the film's clock comes from the page, and the picture
// in force at that instant goes to the canvas. The film waits for the
// browser nowhere else.
#pragma once

#include <cstdint>

// Mixes the cue of row `row` of the film's table, unless it is mixed
// already, and hands it to the page; false past the table's end. The page
// has them all mixed while it waits for Play, so that no animation frame of
// a showing waits for a mix; a cue still unmixed when the film gives it is
// mixed then.
bool keep_cue_of_row(int row);
// Starts following a showing that is about to play: the film stays up to
// lookahead_us ahead of the display, and gives pictures and cues from
// from_us on (what comes before is run through at once, unseen and unheard).
void follow_showing_in_page(std::int64_t lookahead_us, std::int64_t from_us);
// The film has ended at end_us: the display goes on through the pictures
// kept, and the screen as it stands, the last picture, is shown once the
// display's instant reaches end_us.
void finish_showing_in_page(std::int64_t end_us);
// Stops following it, whether it ended or was stopped.
void stop_following();
// The screen as it stands, under the palette in force, on the canvas at once.
void show_screen_now();
