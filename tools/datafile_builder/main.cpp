// varo-datafile: writes the film's data.varo under the datafile password.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <allegro.h>

#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"
#include "art/film_art.h"
#include "datafile_writer.h"

int main(int argc, char *argv[])
{
    const char *output = argc > 1 ? argv[1] : FILM_DATAFILE_NAME;
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "varo-datafile: cannot start the library\n");
        return 1;
    }
    set_color_depth(8);

    SAMPLE *samples[FILM_SAMPLE_COUNT];
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i)
        samples[i] = synthesize_sample(i);
    PALETTE film_palette, title_palette;
    make_film_palette(film_palette);
    make_title_palette(title_palette);
    BITMAP *sheet = draw_sprite_sheet();
    BITMAP *title = draw_title_picture();

    std::vector<datafile_object> objects;
    for (SAMPLE *s : samples)
        objects.push_back({DAT_SAMPLE, s});
    objects.push_back({DAT_BITMAP, sheet});
    objects.push_back({DAT_PALETTE, film_palette});
    objects.push_back({DAT_BITMAP, title});
    objects.push_back({DAT_PALETTE, title_palette});

    packfile_password(datafile_password());
    const bool written = write_datafile(output, objects);
    packfile_password(nullptr);

    for (SAMPLE *s : samples)
        destroy_sample(s);
    destroy_bitmap(sheet);
    destroy_bitmap(title);
    if (!written) {
        std::fprintf(stderr, "varo-datafile: cannot write %s\n", output);
        return 1;
    }
    return 0;
}
