// varo-title-frame DATAFILE OUT.bmp: plays the film's opening on the
// virtual stage and writes the screen as the opening holds it before its
// fade, in the title palette. A screenshot of the player taken during that
// hold must show this picture.

#include <cstdio>

#include <allegro.h>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/transitions.h"
#include "virtual_stage/virtual_stage.h"

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: varo-title-frame DATAFILE OUT.bmp\n");
        return 2;
    }
    if (open_film_on_stage(argv[1]) != film_opening::opened) {
        std::fprintf(stderr, "varo-title-frame: cannot load %s\n", argv[1]);
        return 1;
    }

    // The closing fade changes only the palette: the pixels stay as held.
    play_opening();
    PALETTE shown;
    for (int i = 0; i < PAL_SIZE; ++i)
        shown[i] = title_palette()[i];
    return save_bitmap(argv[2], screen, shown) == 0 ? 0 : 1;
}
