// varo-datafile: writes the film's data.varo under the datafile password,
// checks a datafile as the player does, or writes the film's pictures and
// sounds as files for the library's dat tool.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <allegro.h>

#include "resources/datafile_check.h"
#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"
#include "art/film_art.h"
#include "dat_sources.h"
#include "datafile_writer.h"
#include "varo_version.h"

namespace {

constexpr int USAGE_ERROR = 2;

void print_help()
{
    std::printf(
        "Usage: varo-datafile [OUTPUT]\n"
        "       varo-datafile --check FILE\n"
        "       varo-datafile --export FOLDER\n"
        "Paints and synthesises the film's pictures and sounds and writes them to the\n"
        "datafile OUTPUT (default %s) under the datafile password: the setting\n"
        "VARO_DATAFILE_PASSWORD, or the built-in default when it is unset.\n"
        "\n"
        "  --check FILE     check FILE, under the same password, exactly as the player\n"
        "                   does before it loads it: list its objects and exit 0, or\n"
        "                   print the first reason it is refused and exit 1\n"
        "  --export FOLDER  write the film's sounds (WAV), pictures and palettes (PCX)\n"
        "                   into FOLDER, with objects.txt naming each file and its dat\n"
        "                   type in datafile order, to rebuild the datafile with the\n"
        "                   library's dat tool\n"
        "  -h, --help       show this help and exit\n"
        "      --version    show the version and exit\n",
        FILM_DATAFILE_NAME);
}

int usage_error()
{
    std::fprintf(stderr, "Try 'varo-datafile --help' for more information.\n");
    return USAGE_ERROR;
}

bool start_library()
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "varo-datafile: cannot start the library\n");
        return false;
    }
    set_color_depth(8);
    return true;
}

int check(const char *file)
{
    if (!start_library())
        return 1;
    const datafile_report report = check_film_datafile(file, datafile_password());
    packfile_password(nullptr);
    if (!report.sound) {
        std::printf("%s is refused: %s\n", file, report.reason.c_str());
        return 1;
    }
    for (const std::string &line : report.objects)
        std::printf("%s\n", line.c_str());
    return 0;
}

// The palette whose colours a bitmap's pixels index.
int palette_of(int bitmap_position)
{
    return bitmap_position == DAT_TITLE_PICTURE ? DAT_TITLE_PALETTE : DAT_FILM_PALETTE;
}

// Makes the film's objects, placed by position, and writes them out.
int make(const char *output, const char *export_folder)
{
    if (!start_library())
        return 1;

    SAMPLE *samples[FILM_SAMPLE_COUNT];
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i)
        samples[i] = synthesize_sample(i);
    PALETTE film_palette, title_palette;
    make_film_palette(film_palette);
    make_title_palette(title_palette);
    BITMAP *sheet = draw_sprite_sheet();
    BITMAP *title = draw_title_picture();

    datafile_object objects[FILM_OBJECT_COUNT] = {};
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i)
        objects[DAT_SAMPLE_0 + i] = {DAT_SAMPLE, samples[i]};
    objects[DAT_SHEET] = {DAT_BITMAP, sheet};
    objects[DAT_FILM_PALETTE] = {DAT_PALETTE, film_palette};
    objects[DAT_TITLE_PICTURE] = {DAT_BITMAP, title};
    objects[DAT_TITLE_PALETTE] = {DAT_PALETTE, title_palette};
    for (int i = 0; i < FILM_OBJECT_COUNT; ++i)
        if (!objects[i].data || objects[i].type != film_object_type(FILM_OBJECTS[i].kind)) {
            std::fprintf(stderr, "varo-datafile: nothing of the right kind made for object %d, %s\n", i,
                         FILM_OBJECTS[i].role);
            std::abort();
        }

    bool written;
    std::string why;
    if (export_folder) {
        written = export_dat_sources(export_folder, objects, FILM_OBJECT_COUNT, palette_of, why);
    } else {
        packfile_password(datafile_password());
        written = write_datafile(output, std::vector<datafile_object>(objects, objects + FILM_OBJECT_COUNT));
        packfile_password(nullptr);
        why = std::string("cannot write ") + output;
    }

    for (SAMPLE *s : samples)
        destroy_sample(s);
    destroy_bitmap(sheet);
    destroy_bitmap(title);
    if (!written) {
        std::fprintf(stderr, "varo-datafile: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    enum { VERSION = 1000 };
    const option options[] = {
        {"check", required_argument, nullptr, 'c'},
        {"export", required_argument, nullptr, 'e'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const char *check_file = nullptr;
    const char *export_folder = nullptr;
    int c;
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'c': check_file = optarg; break;
        case 'e': export_folder = optarg; break;
        case 'h': print_help(); return 0;
        case VERSION: std::printf("varo-datafile %s\n", VARO_VERSION); return 0;
        default: return usage_error();
        }
    }
    if (check_file && export_folder) {
        std::fprintf(stderr, "varo-datafile: --check and --export cannot be combined\n");
        return usage_error();
    }
    const int operands_allowed = (check_file || export_folder) ? 0 : 1;
    if (argc - optind > operands_allowed) {
        std::fprintf(stderr, "varo-datafile: unexpected argument '%s'\n", argv[optind + operands_allowed]);
        return usage_error();
    }
    if (check_file)
        return check(check_file);
    return make(optind < argc ? argv[optind] : FILM_DATAFILE_NAME, export_folder);
}
