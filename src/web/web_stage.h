// The stage as a web page has it: the virtual stage's clock, the capture's
// picture sampling, and the page's canvas and Web Audio behind them. The film
// runs ahead on its own clock until it passes the instant the display is
// showing; there its picture goes to the canvas and the film waits for the
// browser's next animation frame. It waits nowhere else.
#pragma once

#include <cstdint>

// Mixes the cue of row `row` of the film's table, unless it is mixed
// already, and hands it to the page; false past the table's end. The page
// has them all mixed while it waits for Play, so that no animation frame of
// a showing waits for a mix; a cue still unmixed when the film gives it is
// mixed then.
bool keep_cue_of_row(int row);
// Starts following a showing that is about to play: pictures at the
// display's pace, every cue to Web Audio at its moment.
void follow_showing_in_page();
// Stops following it, whether it ended or was stopped.
void stop_following();
// The screen as it stands, on the canvas at once: the last picture, which no
// later stretch of film time will show.
void show_screen_now();
