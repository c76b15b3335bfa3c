// The data.varo that the build writes: what the film needs of every
// object, what masked drawing needs of every sheet rectangle, and the
// same bytes from every run of the builder.

#include <gtest/gtest.h>

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"
#include "resources/sheet_atlas.h"

namespace {

DATAFILE *film = nullptr;

class built_datafile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0);
        set_color_depth(8);
        packfile_password(datafile_password());
        ASSERT_TRUE(check_film_datafile(VARO_DATAFILE_PATH, datafile_password()).valid);
        film = load_datafile(VARO_DATAFILE_PATH);
        packfile_password(nullptr);
        ASSERT_NE(film, nullptr);
    }
    static void TearDownTestSuite()
    {
        unload_datafile(film);
        film = nullptr;
    }
    static BITMAP *sheet() { return static_cast<BITMAP *>(film[DAT_SHEET].dat); }
};

TEST_F(built_datafile, holds_the_films_objects_in_order)
{
    int count = 0;
    while (film[count].type != DAT_END)
        ++count;
    ASSERT_GE(count, FILM_OBJECT_COUNT);
    for (int i = 0; i < FILM_OBJECT_COUNT; ++i)
        EXPECT_EQ(film[i].type, film_object_type(FILM_OBJECTS[i].kind)) << "position " << i;

    const BITMAP *title = static_cast<BITMAP *>(film[DAT_TITLE_PICTURE].dat);
    EXPECT_EQ(bitmap_color_depth(sheet()), 8);
    EXPECT_EQ(bitmap_color_depth(const_cast<BITMAP *>(title)), 8);
    EXPECT_GE(sheet()->w, SHEET_MIN_WIDTH);
    EXPECT_GE(sheet()->h, SHEET_MIN_HEIGHT);
    EXPECT_GE(title->w, TITLE_MIN_WIDTH);
    EXPECT_GE(title->h, TITLE_MIN_HEIGHT);
}

TEST_F(built_datafile, loads_only_under_the_password)
{
    packfile_password("not the password");
    DATAFILE *wrong = load_datafile(VARO_DATAFILE_PATH);
    packfile_password(nullptr);
    EXPECT_EQ(wrong, nullptr);
    unload_datafile(wrong);
}

TEST_F(built_datafile, palettes_are_six_bit)
{
    for (int position : {DAT_FILM_PALETTE, DAT_TITLE_PALETTE}) {
        const RGB *palette = static_cast<const RGB *>(film[position].dat);
        for (int i = 0; i < PAL_SIZE; ++i)
            EXPECT_TRUE(palette[i].r <= 63 && palette[i].g <= 63 && palette[i].b <= 63)
                << "palette " << position << " entry " << i;
    }
}

TEST_F(built_datafile, samples_are_mono_audible_unclipped_and_short)
{
    for (int position = DAT_SAMPLE_0; position < FILM_SAMPLE_COUNT; ++position) {
        SCOPED_TRACE("sample " + std::to_string(position));
        const SAMPLE *s = static_cast<const SAMPLE *>(film[position].dat);
        EXPECT_EQ(s->stereo, 0);
        ASSERT_EQ(s->bits, 8);
        ASSERT_GE(s->freq, 8000);
        ASSERT_LE(s->freq, 48000);
        const double seconds = static_cast<double>(s->len) / s->freq;
        EXPECT_GE(seconds, 0.05);
        EXPECT_LE(seconds, 3.0);
        const auto *data = static_cast<const unsigned char *>(s->data);
        const auto [low, high] = std::minmax_element(data, data + s->len);
        // A sound that reached 0 or 255 was clipped somewhere.
        EXPECT_GT(*low, 0);
        EXPECT_LT(*high, 255);
        EXPECT_GE(*high - *low, 128) << "too quiet";
    }
}

// Sides of a rectangle that are a cut through a bigger sprite, where the
// silhouette goes on.
enum side { NONE = 0, LEFT = 1, RIGHT = 2, BOTTOM = 4 };

struct sprite_case {
    const char *name;
    sheet_rect where;
    int cut;
};

const sprite_case sprites[] = {
    {"CEL_WALKER", CEL_WALKER, NONE},
    {"CEL_SLIDER", CEL_SLIDER, NONE},
    {"CEL_MARKER", CEL_MARKER, NONE},
    {"CEL_HOST", CEL_HOST, NONE},
    {"CEL_NEWCOMER", CEL_NEWCOMER, NONE},
    {"CEL_NEWCOMER_LEFT", CEL_NEWCOMER_LEFT, RIGHT | BOTTOM},
    {"CEL_NEWCOMER_RIGHT", CEL_NEWCOMER_RIGHT, LEFT},
    {"CEL_CROSSER", CEL_CROSSER, NONE},
    {"CEL_CROSSER_RIGHT", CEL_CROSSER_RIGHT, LEFT},
    {"CEL_CAPTION", CEL_CAPTION, NONE},
};

// Colour 0 all round the edge keeps the silhouette from being cut off
// square by its rectangle and from picking up a neighbour's pixels.
TEST_F(built_datafile, sprites_are_silhouettes_on_colour_0)
{
    for (const sprite_case &c : sprites) {
        SCOPED_TRACE(c.name);
        const sheet_rect &r = c.where;
        int edge_pixels = 0, visible = 0;
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const int colour = getpixel(sheet(), r.x + x, r.y + y);
                const bool edge = (x == 0 && !(c.cut & LEFT)) || (x == r.w - 1 && !(c.cut & RIGHT)) ||
                                  y == 0 || (y == r.h - 1 && !(c.cut & BOTTOM));
                if (edge && colour != 0)
                    ++edge_pixels;
                if (colour != 0)
                    ++visible;
            }
        EXPECT_EQ(edge_pixels, 0);
        EXPECT_GT(visible, r.w * r.h / 10);
    }
}

// The newcomer breaks into its two pieces; whatever lies in neither would
// vanish when it does.
TEST_F(built_datafile, newcomer_is_all_in_its_pieces)
{
    int stray = 0;
    for (int y = CEL_NEWCOMER_LEFT.h; y < CEL_NEWCOMER.h; ++y)
        for (int x = 0; x < CEL_NEWCOMER_RIGHT.x - CEL_NEWCOMER.x; ++x)
            stray += getpixel(sheet(), CEL_NEWCOMER.x + x, CEL_NEWCOMER.y + y) != 0;
    EXPECT_EQ(stray, 0);
}

struct backdrop_case {
    const char *name;
    sheet_rect where;
    bool keyed;      // has colour 0 for the background or the frame before to show through
    int solid_from;  // the openings are sky: no colour 0 from this row down
};

// The newcomer arrives over uncleared frames of PANEL_C from row 211 down,
// and the crosser crosses PANEL_E from row 235 down: an opening there
// would keep a trail of them.
const backdrop_case backdrops[] = {
    {"PANEL_A", PANEL_A, false, 0},
    {"PANEL_B", PANEL_B, true, 200},
    {"PANEL_C", PANEL_C, true, 200},
    {"PANEL_D", PANEL_D, false, 0},
    {"PANEL_E", PANEL_E, true, 222},
};

TEST_F(built_datafile, keyed_backdrops_are_open_and_opaque_ones_are_not)
{
    for (const backdrop_case &c : backdrops) {
        SCOPED_TRACE(c.name);
        int open = 0, open_below = 0;
        for (int y = 0; y < c.where.h; ++y)
            for (int x = 0; x < c.where.w; ++x)
                if (getpixel(sheet(), c.where.x + x, c.where.y + y) == 0) {
                    ++open;
                    open_below += y >= c.solid_from;
                }
        if (c.keyed)
            EXPECT_GT(open, c.where.w * c.where.h / 20);
        else
            EXPECT_EQ(open, 0);
        EXPECT_EQ(open_below, 0);
    }
}

std::vector<char> file_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(datafile_builder, writes_the_same_bytes_every_time)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("varo-datafile-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                         "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(folder);
    const auto first = folder / "first.varo", second = folder / "second.varo";
    for (const auto &out : {first, second}) {
        const std::string command = std::string("\"") + VARO_DATAFILE_BUILDER + "\" \"" + out.string() + "\"";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    const std::vector<char> a = file_bytes(first), b = file_bytes(second);
    std::filesystem::remove_all(folder);
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == file_bytes(VARO_DATAFILE_PATH));
}

}  // namespace
