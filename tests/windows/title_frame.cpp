// varo-title-frame DATAFILE OUT.bmp: plays the film's opening on a memory
// screen, without the library's system, clock or sound, and writes the
// screen as the opening holds it before its fade, in the palette it set.
// A screenshot of the player taken during that hold must show this picture.

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <allegro.h>

#include "../../src/film/film_objects.h"
#include "../../src/film/scenes.h"
#include "../../src/film/stage.h"
#include "../../src/resources/datafile_check.h"
#include "../../src/resources/datafile_layout.h"
#include "../../src/resources/datafile_password.h"

namespace {
PALETTE shown_palette;
}

// A stage without time or sound; fades are left out so the pixels and the
// palette stay as the hold shows them.
void stage_rest(unsigned) {}
void stage_play_sample(const SAMPLE *, int, int, int) {}
void stage_set_palette(const RGB *palette)
{
    for (int i = 0; i < PAL_SIZE; ++i)
        shown_palette[i] = palette[i];
}
void stage_fade_from(const RGB *, const RGB *to, int)
{
    stage_set_palette(to);
}
void stage_fade_out(int) {}
void stage_present(BITMAP *frame)
{
    blit(frame, screen, 0, 0, 0, 0, SCREEN_W_PX, SCREEN_H_PX);
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: varo-title-frame DATAFILE OUT.bmp\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(datafile_password());
    film_data = load_film_datafile(argv[1]);
    if (!film_data) {
        std::fprintf(stderr, "varo-title-frame: cannot load %s\n", argv[1]);
        return 1;
    }
    title_picture = static_cast<BITMAP *>(film_data[DAT_TITLE_PICTURE].dat);
    sprite_sheet = static_cast<BITMAP *>(film_data[DAT_SHEET].dat);

    // As the player's screen after its mode is set: cleared to colour 0.
    screen = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    clear_to_color(screen, 0);
    play_opening();
    packfile_password(nullptr);   // the picture is written in the clear
    return save_bitmap(argv[2], screen, shown_palette) == 0 ? 0 : 1;
}
