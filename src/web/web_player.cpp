// The player in a web page: what the page calls once its data.varo is in the
// module's file system. One load, then any number of showings.

#include <emscripten.h>

#include <cerrno>
#include <cstdlib>

#include <allegro.h>

#include "film/film_objects.h"
#include "film/frames.h"
#include "film/quit_request.h"
#include "film/transitions.h"
#include "datafile_loader/datafile_check.h"
#include "resources/datafile_layout.h"
#include "virtual_stage/virtual_stage.h"
#include "page_password.h"
#include "showing_in_page.h"

namespace {
// The longest the page goes without a word from the browser while it loads
// the datafile: its tasks stay well under the 50 ms that make a page feel stuck.
constexpr double LOAD_SLICE_MS = 8;
double slice_began_ms = 0;

// The datafile check stops here every 64 KiB of its copy; once a slice is
// used up, the browser gets its turn (Asyncify unwinds web_open and takes
// it up again after a zero timeout).
void let_the_page_run()
{
    if (emscripten_get_now() - slice_began_ms < LOAD_SLICE_MS)
        return;
    emscripten_sleep(0);
    slice_began_ms = emscripten_get_now();
}

// What web_play returns.
constexpr int SHOWING_AT_CAPTION = 0;   // the film ran to its caption, which is on the canvas
constexpr int SHOWING_STOPPED = 1;      // Esc or Stop ended it first
}  // namespace

extern "C" {

// Starts the library with no system driver and loads data.varo under the
// datafile password setting the page was built with, through the player's
// own check, in slices between which the page runs (so the page calls it
// asynchronously). 0 when it is refused.
EMSCRIPTEN_KEEPALIVE int web_open()
{
    slice_began_ms = emscripten_get_now();
    datafile_check_pause = let_the_page_run;
    if (PAGE_DATAFILE_PASSWORD[0] != '\0')
        setenv("VARO_DATAFILE_PASSWORD", PAGE_DATAFILE_PASSWORD, 1);
    if (!virtual_stage_open())
        return 0;
    emscripten_sleep(0);   // the library's start is one slice
    const bool opened = open_film_on_stage(FILM_DATAFILE_NAME) == film_opening::opened;
    datafile_check_pause = nullptr;
    return opened;
}

// The title as the opening holds it once revealed, under its own palette,
// on the canvas: the poster behind Play, drawn by the opening's own steps.
EMSCRIPTEN_KEEPALIVE void web_show_poster()
{
    clear_screen(0);
    film_set_palette(title_palette());
    reveal_strip(SCREEN_W_PX - 1);   // the reveal's last strip
    show_screen_now();
}

// The film's cues, mixed for the page in slices between which the page
// runs, after the load and before Play is offered. 1 once all are mixed.
EMSCRIPTEN_KEEPALIVE int web_mix_cues()
{
    return mix_cues_for(LOAD_SLICE_MS);
}

// One showing from the first step, at the display's pace: each frame step
// costs frame_cost_us of film time, and the film runs ahead of the display;
// from_us on it is seen and heard; stepped, under the tests' clock. Waits
// on the browser as it goes, so the page calls it asynchronously; it
// returns when the caption is up or when web_stop has ended the showing.
EMSCRIPTEN_KEEPALIVE int web_play(unsigned seed, int frame_cost_us, double from_us, int stepped)
{
    follow_showing_in_page(static_cast<std::int64_t>(from_us), stepped != 0);
    try {
        finish_showing_in_page(play_film_from_start(seed, frame_cost_us));
    } catch (const film_stopped &) {
        stop_following();
        return SHOWING_STOPPED;
    }
    stop_following();
    return SHOWING_AT_CAPTION;
}

// The viewer's Esc or Stop: the showing ends at the next frame.
EMSCRIPTEN_KEEPALIVE void web_stop()
{
    request_quit();
}

EMSCRIPTEN_KEEPALIVE int web_default_frame_cost_us()
{
    return static_cast<int>(DEFAULT_FRAME_COST_US);
}

}  // extern "C"
