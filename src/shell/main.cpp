// varo: plays the film in data.varo from the title to the closing caption.

#include <allegro.h>

#include "film/quit_request.h"
#include "film/scenes.h"
#include "resources/datafile_password.h"
#include "shell.h"

int main(int argc, char *argv[])
{
    (void)argc;   // the command line has no effect
    keep_secrets_in();
    note_signals_at_start();
    const int status = start_up(argv[0]);
    if (status != 0)
        return end_by_caught_signal(status);

    try {
        play_film();
        end_wait();
    } catch (const film_stopped &) {
        // Esc or an ending signal: the rest of the film is skipped, the release is the same.
    }
    release_everything();
    return end_by_caught_signal(0);
}
END_OF_MAIN()
