// varo-dat-extras FOLDER: beside the files `varo-datafile --export` wrote
// into FOLDER, writes a source for one object of each other kind the
// library's dat tool makes, for datafiles that hold them after the film's
// twelve: fonts (a grid of glyphs; mono when drawn in colour 1 alone), a
// sprite cut from the sprite sheet, a MIDI tune and a few bytes of text.

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "resources/sheet_atlas.h"

namespace {

constexpr int FIRST_GLYPH = 32, LAST_GLYPH = 126, GLYPHS_PER_ROW = 16;
constexpr int GRID_COLOUR = 255;   // the library's font grabber splits glyphs on it

// Glyphs of the library's own 8x8 font, in colour 1 or in a few colours.
bool write_font_grid(const std::string &path, bool coloured, const RGB *palette)
{
    const int cell = 8, rows = (LAST_GLYPH - FIRST_GLYPH) / GLYPHS_PER_ROW + 1;
    BITMAP *grid = create_bitmap_ex(8, GLYPHS_PER_ROW * (cell + 1) + 1, rows * (cell + 1) + 1);
    clear_to_color(grid, GRID_COLOUR);
    for (int c = FIRST_GLYPH; c <= LAST_GLYPH; ++c) {
        const int x = 1 + (c - FIRST_GLYPH) % GLYPHS_PER_ROW * (cell + 1);
        const int y = 1 + (c - FIRST_GLYPH) / GLYPHS_PER_ROW * (cell + 1);
        rectfill(grid, x, y, x + cell - 1, y + cell - 1, 0);
        const char text[2] = {static_cast<char>(c), '\0'};
        textout_ex(grid, font, text, x, y, coloured ? 2 + c % 5 : 1, -1);
    }
    const bool ok = save_pcx(path.c_str(), grid, palette) == 0;
    destroy_bitmap(grid);
    return ok;
}

bool write_sprite(const std::string &folder, const RGB *palette, BITMAP *sheet)
{
    const sheet_rect &r = CEL_WALKER;
    BITMAP *cel = create_bitmap_ex(8, r.w, r.h);
    blit(sheet, cel, r.x, r.y, 0, 0, r.w, r.h);
    const bool ok = save_pcx((folder + "/walker.pcx").c_str(), cel, palette) == 0;
    destroy_bitmap(cel);
    return ok;
}

// A standard MIDI file of one track: a rising arpeggio.
bool write_tune(const std::string &path)
{
    std::string events;
    for (int note : {60, 64, 67, 72}) {
        events += std::string{'\x00', '\x90', static_cast<char>(note), '\x64'};
        events += std::string{'\x60', '\x80', static_cast<char>(note), '\x00'};
    }
    events += std::string{'\x00', '\xFF', '\x2F', '\x00'};
    const auto size = static_cast<unsigned>(events.size());
    std::string file = std::string("MThd\0\0\0\6\0\0\0\1\0\x60", 14) + "MTrk";
    for (int shift = 24; shift >= 0; shift -= 8)
        file += static_cast<char>((size >> shift) & 0xff);
    file += events;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << file;
    return static_cast<bool>(out);
}

bool write_text(const std::string &path)
{
    std::ofstream out(path, std::ios::trunc);
    out << "VARO TESSIK: a title reveal, five acts and a finale.\n";
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: varo-dat-extras FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    PALETTE palette;
    BITMAP *sheet = load_bitmap((folder + "/sprite_sheet.pcx").c_str(), palette);
    if (!sheet) {
        std::fprintf(stderr, "varo-dat-extras: no sprite_sheet.pcx in %s\n", folder.c_str());
        return 1;
    }
    const bool ok = write_font_grid(folder + "/font_mono.pcx", false, palette) &&
                    write_font_grid(folder + "/font_coloured.pcx", true, palette) &&
                    write_sprite(folder, palette, sheet) && write_tune(folder + "/tune.mid") &&
                    write_text(folder + "/notes.txt");
    destroy_bitmap(sheet);
    if (!ok)
        std::fprintf(stderr, "varo-dat-extras: cannot write into %s\n", folder.c_str());
    return ok ? 0 : 1;
}
