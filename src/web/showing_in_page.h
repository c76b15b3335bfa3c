// A showing followed in the page: the film plays on the virtual stage, and
// what it shows and sounds goes to the page's canvas and Web Audio. The
// film runs ahead of the display, as far as it has time to spare, keeping
// the pictures it makes meanwhile, so that every cue reaches Web Audio well
// before its moment; each animation frame, the display's instant on the
// film's clock comes from the page, and the picture in force at that instant
// goes to the canvas. The film waits for the browser nowhere else.
#pragma once

#include <cstdint>

// Mixes the film's cues for the page, piece by piece, for about slice_ms;
// true once the page has them all. The page mixes them all before it offers
// Play, so that no showing ever waits for a mix; a cue the film gives
// unmixed all the same is mixed then, in the film's frame.
bool mix_cues_for(double slice_ms);
// Starts following a showing that is about to play: the film runs ahead of
// the display (as far as it has time to spare), and gives pictures and cues
// from from_us on (what comes before is run through at once, unseen and
// unheard). Under a stepped clock each display instant waits for the
// film's picture at that instant; in real time a frame waits a little, then
// shows what the film has.
void follow_showing_in_page(std::int64_t from_us, bool stepped);
// The film has ended at end_us: the display goes on through the pictures
// kept, and the screen as it stands, the last picture, is shown once the
// display's instant reaches end_us.
void finish_showing_in_page(std::int64_t end_us);
// Stops following it, whether it ended or was stopped.
void stop_following();
// The screen as it stands, under the palette in force, on the canvas at once.
void show_screen_now();
