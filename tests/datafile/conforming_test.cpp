// Datafiles of the film built with the library's own dat tool at build time
// (conforming/make_conforming.sh): whole-file, per-object or no compression,
// with and without names and properties, and with one more object of each
// kind the tool writes. The check accepts every one, the loader loads what
// the check listed, and the whole film plays from each exactly as it plays
// from the datafile varo-datafile writes.
//
// usage: conforming_datafile_test REFERENCE_DATAFILE FOLDER
// (FOLDER/manifest.txt names the files; all under VARO_DATAFILE_PASSWORD)

#include <gtest/gtest.h>

#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/transitions.h"
#include "datafile_loader/datafile_check.h"
#include "resources/datafile_password.h"
#include "virtual_stage/virtual_stage.h"

namespace {

constexpr unsigned SEED = 7;
constexpr int SCREENS_EVERY = 64;   // presents between two screens taken into the digest

const char *reference_path;
std::string folder;

struct digest {
    std::uint64_t value = 14695981039346656037ull;   // FNV-1a
    void add(const void *bytes, std::size_t n)
    {
        const auto *p = static_cast<const unsigned char *>(bytes);
        for (std::size_t i = 0; i < n; ++i)
            value = (value ^ p[i]) * 1099511628211ull;
    }
    void add(std::int64_t v) { add(&v, sizeof v); }
    // Colours only: the library's dat tool leaves stray bytes in the fillers.
    void add_palette(const RGB *p)
    {
        for (int i = 0; i < PAL_SIZE; ++i)
            for (unsigned char c : {p[i].r, p[i].g, p[i].b})
                add(&c, 1);
    }
    void add_bitmap(const BITMAP *b)
    {
        for (int y = 0; y < b->h; ++y)
            add(b->line[y], static_cast<std::size_t>(b->w));
    }
};

digest screens;

void take_screen(int frame)
{
    if (frame % SCREENS_EVERY == 0)
        screens.add_bitmap(screen);
}

// Everything the showing did: its script with every palette, and the screen
// every so often and at the end.
std::uint64_t showing_digest()
{
    digest d;
    for (const stage_event &e : stage_trace) {
        for (std::int64_t v : {std::int64_t(e.kind), e.at_us, std::int64_t(e.a)})
            d.add(v);
        if (e.palette)
            d.add_palette(e.palette);
        if (e.from)
            d.add_palette(e.from);
    }
    d.add(screens.value);
    d.add_bitmap(screen);
    return d.value;
}

int loaded_objects()
{
    int n = 0;
    while (film_data[n].type != DAT_END)
        ++n;
    return n;
}

// Loads `path` as the player does and plays the whole film from it.
bool play_whole_film(const std::string &path, std::uint64_t &played, int &objects)
{
    if (open_film_on_stage(path.c_str()) != film_opening::opened)
        return false;
    objects = loaded_objects();
    virtual_stage_reset();
    clear_to_color(back_buffer, 0);
    std::memset(white_palette, 0, sizeof(PALETTE));
    screens = digest{};
    std::srand(SEED);
    play_film();
    played = showing_digest();
    release_film_objects();
    return true;
}

std::vector<std::string> manifest()
{
    std::vector<std::string> names;
    std::ifstream in(folder + "/manifest.txt");
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

TEST(conforming_datafiles, are_accepted_and_play_the_film_as_data_varo_does)
{
    std::uint64_t reference = 0;
    int reference_objects = 0;
    ASSERT_TRUE(play_whole_film(reference_path, reference, reference_objects));

    const std::vector<std::string> names = manifest();
    ASSERT_FALSE(names.empty()) << "no manifest in " << folder;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string path = folder + "/" + name + ".varo";
        const datafile_report report = check_film_datafile(path.c_str(), datafile_password());
        EXPECT_TRUE(report.valid) << report.reason;
        std::uint64_t played = 0;
        int objects = 0;
        ASSERT_TRUE(play_whole_film(path, played, objects));
        EXPECT_EQ(static_cast<std::size_t>(objects), report.objects.size());
        EXPECT_EQ(played, reference);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: conforming_datafile_test REFERENCE_DATAFILE FOLDER\n");
        return 2;
    }
    reference_path = argv[1];
    folder = argv[2];
    if (!virtual_stage_open())
        return 1;
    stage_on_present = take_screen;
    return RUN_ALL_TESTS();
}
