#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <allegro.h>

#include "datafile_loader/datafile_check.h"
#include "film/film_objects.h"
#include "resources/datafile_layout.h"
#include "shell.h"

namespace {
constexpr long QUIT_WATCHER_PERIOD = 500;   // library timer ticks, about 0.42 ms
constexpr const char *LOAD_FAILURE_TEXT = "Error loading VARO TESSIK data!";

// The line the film's own loader shows, and on standard error the system's
// reason when the file was never at fault.
void report_load_failure(const datafile_report &report)
{
    // Status 1 whether or not anyone reads the line.
    broken_pipe_is_an_error();
    std::printf("%s\n", LOAD_FAILURE_TEXT);
    if (report.setup_failed)
        std::fprintf(stderr, "varo: cannot load %s: %s\n", FILM_DATAFILE_NAME, report.reason.c_str());
    show_when_no_output(LOAD_FAILURE_TEXT);
}

}  // namespace

int start_up(const char *program_path)
{
    // Without a display the library fails here, and every later call of it
    // would crash.
    if (allegro_init() != 0) {
        std::fprintf(stderr,
                     "varo: no display to show the film on; run it in a desktop session or under "
                     "xvfb-run -a\n");
        return 1;
    }
    take_over_signals();
    install_keyboard();
    install_timer();
    install_int_ex(quit_watcher, QUIT_WATCHER_PERIOD);

    if (start_sound(program_path) != 0) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        failure_message_up();
        allegro_message("Error initialising sound system\n%s\n%s", allegro_error, sound_failure_detail());
        return 1;
    }
    if (init_video() != 0) {
        failure_message_up();
        allegro_message("Error initialising videocard\n%s\n", allegro_error);
        return 1;
    }

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // The password stays set for the rest of the run.
    datafile_report report;
    if (!load_film_objects(FILM_DATAFILE_NAME, &report)) {
        allegro_exit();
        report_load_failure(report);
        return 1;
    }
    return 0;
}
