// The two ends of a showing, Esc at any moment or a key after the caption,
// and the release both share.

#include <allegro.h>

#include "film/film_objects.h"
#include "film/quit_request.h"
#include "shell.h"

// Runs in the library's timer context: it only records the request; the
// main thread stops the film and releases everything.
void quit_watcher()
{
    if (key[KEY_ESC])
        request_quit();
}
END_OF_FUNCTION(quit_watcher)

namespace {
bool key_or_quit()
{
    return keypressed() || quit_requested();
}
}  // namespace

void end_wait()
{
    // A key pressed at any moment of the film and never read ends it at
    // once. The wait asks with no pause, at the lowest priority, so that
    // it takes only what no other program wants.
    spin_at_lowest_priority(key_or_quit);
}

void release_everything()
{
    release_film_objects();   // the datafile first, then back_buffer
    allegro_exit();
}
