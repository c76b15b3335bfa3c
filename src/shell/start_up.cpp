#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <allegro.h>

#include "../film/film_objects.h"
#include "../resources/datafile_check.h"
#include "../resources/datafile_layout.h"
#include "../resources/datafile_password.h"
#include "shell.h"

namespace {
constexpr long QUIT_WATCHER_PERIOD = 500;   // library timer ticks, about 0.42 ms
}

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
    install_keyboard();
    install_timer();
    install_int_ex(quit_watcher, QUIT_WATCHER_PERIOD);

    if (install_sound(DIGI_AUTODETECT, MIDI_NONE, program_path) != 0) {
        set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
        allegro_message("Error initialising sound system\n%s\n", allegro_error);
        return 1;
    }
    if (init_video() != 0) {
        allegro_message("Error initialising videocard\n%s\n", allegro_error);
        return 1;
    }

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    packfile_password(datafile_password());
    film_data = load_film_datafile(FILM_DATAFILE_NAME);
    if (!film_data) {
        allegro_exit();
        std::printf("Error loading VARO TESSIK data!\n");
        return 1;
    }
    title_picture = static_cast<BITMAP *>(film_data[DAT_TITLE_PICTURE].dat);
    sprite_sheet = static_cast<BITMAP *>(film_data[DAT_SHEET].dat);
    return 0;
}
