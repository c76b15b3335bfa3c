// The stage as a web page has it: the virtual stage's clock, the capture's
// picture sampling, and the page's canvas and Web Audio behind them. The film
// runs ahead on its own clock until it passes the instant the display is
// showing; there its picture goes to the canvas and the film waits for the
// browser's next animation frame. It waits nowhere else.
#pragma once

#include <cstdint>

// Mixes every cue of the film's table once and hands it to the page, so that
// no animation frame of a showing waits for a mix.
void keep_every_cue();
// Starts following a showing that is about to play: pictures at the
// display's pace, every cue to Web Audio at its moment.
void follow_showing_in_page();
// Stops following it, whether it ended or was stopped.
void stop_following();
// The screen as it stands, on the canvas at once: the last picture, which no
// later stretch of film time will show.
void show_screen_now();
