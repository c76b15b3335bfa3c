// The whole film on the virtual stage with a fixed seed, scene by scene:
// its script, where every sprite went, the random draws, and what each
// scene leaves for the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/transitions.h"
#include "test_film.h"

namespace {

constexpr unsigned SEED = 20261215;

struct scene_record {
    std::vector<stage_event> events;
    BITMAP *screen_after;
    BITMAP *buffer_after;
    PALETTE palette_after;
};

enum scene { OPENING, ACT_ONE, ACT_TWO, ACT_THREE, ACT_FOUR, ACT_FIVE, FINALE, SCENE_COUNT };
scene_record recorded[SCENE_COUNT];

// The finale's zoom frames, seen as they were presented.
struct zoom_seen {
    int marker_pixels;
};
std::vector<zoom_seen> zooms_seen;

void note_zoom_frame(int)
{
    int count = 0;
    for (int y = 0; y < screen->h; ++y)
        for (int x = 0; x < screen->w; ++x)
            count += pixel(screen, x, y) == COLOUR_MARKER;
    zooms_seen.push_back({count});
}

// The walker's positions as the film must draw them, from the same seed:
// two draws a frame (height, then step), nothing else between visits but
// the shake's one draw a frame.
struct expected_motion {
    std::vector<drawn_cel> walker[4];
    std::vector<int> shake;
};

expected_motion expected_from_seed()
{
    expected_motion m;
    std::srand(SEED);
    for (auto &visit : m.walker) {
        int x = 640;
        while (x > 320) {
            const int y = 150 + std::rand() % 10;
            visit.push_back({"CEL_WALKER", x, y});
            x -= std::rand() % 4;
        }
        x = 320;
        while (x < 640) {
            const int y = 150 + std::rand() % 10;
            visit.push_back({"CEL_WALKER", x, y});
            x += std::rand() % 4;
        }
    }
    for (int i = 0; i < 200; ++i)
        m.shake.push_back(std::rand() % 4);
    return m;
}

BITMAP *copy_of(BITMAP *b)
{
    BITMAP *c = create_bitmap(b->w, b->h);
    blit(b, c, 0, 0, 0, 0, b->w, b->h);
    return c;
}

std::vector<drawn_cel> only(const std::vector<drawn_cel> &all, const std::string &name)
{
    std::vector<drawn_cel> out;
    for (const drawn_cel &c : all)
        if (c.name == name)
            out.push_back(c);
    return out;
}

std::vector<drawn_cel> path(const char *name, int x0, int dx, int y0, int dy, int count)
{
    std::vector<drawn_cel> out;
    for (int k = 0; k < count; ++k)
        out.push_back({name, x0 + dx * k, y0 + dy * k});
    return out;
}

bool palette_is(const RGB *p, const RGB *expected)
{
    return std::memcmp(p, expected, sizeof(PALETTE)) == 0;
}

bool same_pixels(BITMAP *a, BITMAP *b)
{
    for (int y = 0; y < a->h; ++y)
        if (std::memcmp(a->line[y], b->line[y], static_cast<std::size_t>(a->w)) != 0)
            return false;
    return true;
}

class whole_film : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        open_test_film();
        std::srand(SEED);
        void (*const scenes[SCENE_COUNT])() = {play_opening,   play_act_one,  play_act_two, play_act_three,
                                              play_act_four, play_act_five, play_finale};
        for (int s = 0; s < SCENE_COUNT; ++s) {
            stage_trace.clear();
            stage_on_present = s == FINALE ? note_zoom_frame : nullptr;
            scenes[s]();
            recorded[s].events = stage_trace;
            recorded[s].screen_after = copy_of(screen);
            recorded[s].buffer_after = copy_of(back_buffer);
            std::memcpy(recorded[s].palette_after, stage_palette, sizeof(PALETTE));
        }
        stage_on_present = nullptr;
        motion = expected_from_seed();
    }
    static void TearDownTestSuite()
    {
        for (scene_record &r : recorded) {
            destroy_bitmap(r.screen_after);
            destroy_bitmap(r.buffer_after);
        }
        close_test_film();
    }
    static std::vector<std::string> script(scene s) { return script_of(recorded[s].events); }
    static std::vector<drawn_cel> frames(scene s) { return cels_drawn(recorded[s].events, back_buffer); }
    static std::string walker_frames(int visit)
    {
        return "frame x" + std::to_string(motion.walker[visit].size());
    }
    static expected_motion motion;
};
expected_motion whole_film::motion;

TEST_F(whole_film, opening)
{
    const std::vector<std::string> expected = {
        "palette title", "wait 875", "cue 4 255 128 1000", "cue 6 255 128 255", "strip x639", "wait 2625",
        "fade current>black 10"};
    EXPECT_EQ(script(OPENING), expected);

    // The strip grows around column 320: even widths add a column on the
    // left, odd ones on the right; column 0 is never drawn.
    int w = 0;
    for (const stage_event &e : recorded[OPENING].events) {
        if (e.kind != stage_event_kind::draw)
            continue;
        ++w;
        ASSERT_EQ(e.dx, 320 - w / 2);
        ASSERT_EQ(e.dw, w);
        ASSERT_EQ(e.sw, 640);
        ASSERT_EQ(e.sh, 480);
    }
    EXPECT_EQ(w, 639);
    BITMAP *shown = recorded[OPENING].screen_after;
    for (int y : {0, 479}) {
        EXPECT_EQ(pixel(shown, 0, y), 0);
        EXPECT_EQ(pixel(shown, 1, y), 2) << "the title's first column";
        EXPECT_NE(pixel(shown, 639, y), 0);
    }
    EXPECT_TRUE(palette_is(recorded[OPENING].palette_after, black_palette));
    EXPECT_EQ(pixel(recorded[OPENING].buffer_after, 320, 240), 0) << "back_buffer untouched";
}

TEST_F(whole_film, the_visits_of_the_first_four_acts)
{
    struct visit_case {
        scene act;
        const char *backdrop;
        int slider_frames;
        std::vector<std::string> script;
    };
    const visit_case cases[] = {
        {ACT_ONE, "PANEL_A", 345,
         {"blit PANEL_A 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(0), "wait 875",
          "cue 1 255 50 1000", "frame x345", "wait 1312", "cue 0 255 128 1000", "masked CEL_MARKER 350,170",
          "wait 1750", "fade current>black 10"}},
        {ACT_TWO, "PANEL_C", 345,
         {"masked PANEL_C 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(1),
          "wait 875", "cue 1 255 50 1000", "frame x345", "wait 1312", "cue 0 255 128 1000",
          "masked CEL_MARKER 350,170", "wait 2187", "fade film>white 32", "wait 175", "still",
          "fade white>film 10", "wait 2625", "frame x59", "cue 6 255 70 1000", "wait 1312",
          "fade current>black 12"}},
        {ACT_THREE, "PANEL_D", 345,
         {"blit PANEL_D 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(2), "wait 875",
          "cue 1 255 50 1000", "frame x345", "wait 1750", "cue 0 255 128 1000", "masked CEL_MARKER 350,170",
          "wait 1312", "fade current>black 10", "wait 1312", "still", "palette film", "wait 1750",
          "cue 3 255 70 1000", "wait 1750", "cue 5 255 128 500", "frame x212", "cue 2 255 205 2000",
          "frame x61", "fade current>black 12"}},
        {ACT_FOUR, "PANEL_B", 341,
         {"palette film", "cue 2 255 205 1000", walker_frames(3), "wait 1312", "cue 1 255 50 1000", "frame x341",
          "wait 1750", "cue 0 255 128 1000", "masked CEL_MARKER 340,177", "wait 1750",
          "fade current>black 10"}},
    };
    for (int v = 0; v < 4; ++v) {
        const visit_case &c = cases[v];
        SCOPED_TRACE(c.backdrop);
        EXPECT_EQ(script(c.act), c.script);

        const std::vector<drawn_cel> drawn = frames(c.act);
        const std::vector<drawn_cel> walker = only(drawn, "CEL_WALKER");
        EXPECT_EQ(walker, motion.walker[v]);
        const std::vector<drawn_cel> slider = only(drawn, "CEL_SLIDER");
        EXPECT_EQ(slider, path("CEL_SLIDER", -225, 1, 170, 0, c.slider_frames));
        // Every visit frame starts from its own backdrop.
        EXPECT_EQ(only(drawn, c.backdrop).size() >= walker.size() + slider.size(), true);
    }
    // The walker's edges: in from 640, last in-frame at 321..323, out from 320 to 637..639.
    for (const auto &visit : motion.walker) {
        ASSERT_FALSE(visit.empty());
        EXPECT_EQ(visit.front().x, 640);
        EXPECT_EQ(std::count_if(visit.begin(), visit.end(), [](const drawn_cel &c) { return c.x == 320; }) >= 1,
                  true);
        EXPECT_GE(visit.back().x, 637);
        EXPECT_LE(visit.back().x, 639);
        for (const drawn_cel &c : visit) {
            EXPECT_GE(c.y, 150);
            EXPECT_LE(c.y, 159);
        }
    }
}

TEST_F(whole_film, second_act_newcomer_arrives_over_uncleared_frames)
{
    const std::vector<drawn_cel> drawn = frames(ACT_TWO);
    const std::vector<drawn_cel> newcomer = only(drawn, "CEL_NEWCOMER");
    EXPECT_EQ(newcomer, path("CEL_NEWCOMER", 640, -8, 211, 0, 59));
    // One host with the flash's frame, then one after every newcomer.
    EXPECT_EQ(only(drawn, "CEL_HOST"), path("CEL_HOST", -50, 0, 150, 0, 60));

    BITMAP *last = recorded[ACT_TWO].buffer_after;
    EXPECT_TRUE(same_pixels(last, recorded[ACT_TWO].screen_after));
    EXPECT_EQ(pixel(last, 100, 50), BACKGROUND) << "the flash's colour 1 stays where nothing passed";
    EXPECT_EQ(pixel(last, 600, 320), COLOUR_NEWCOMER_REST) << "an earlier newcomer stays in the band";
    EXPECT_EQ(pixel(last, 600, 250), COLOUR_PANEL_C) << "outside the band the backdrop covers it";
    EXPECT_EQ(pixel(last, 200, 250), COLOUR_HOST) << "the host covers the newcomer";
    EXPECT_EQ(pixel(last, 241, 250), COLOUR_NEWCOMER_REST) << "its left piece lies under the host";
    EXPECT_TRUE(palette_is(recorded[ACT_TWO].palette_after, black_palette));
    for (const RGB &c : white_palette)
        EXPECT_EQ(c.r & c.g & c.b, 63);
}

TEST_F(whole_film, third_act_newcomer_breaks_up_behind_the_host)
{
    const std::vector<drawn_cel> drawn = frames(ACT_THREE);
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER"), path("CEL_NEWCOMER", 175, 0, 211, 0, 1));
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER_RIGHT"), path("CEL_NEWCOMER_RIGHT", 219, 2, 211, 1, 212));
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER_LEFT"), path("CEL_NEWCOMER_LEFT", 168, 8, 211, 0, 61));
    EXPECT_EQ(only(drawn, "CEL_HOST").size(), 1u + 212u + 61u);
    // The host is the last sprite of every host frame.
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i)
        if (drawn[i].name.rfind("CEL_NEWCOMER", 0) == 0) {
            EXPECT_EQ(drawn[i + 1].name, "CEL_HOST");
        }

    BITMAP *last = recorded[ACT_THREE].buffer_after;
    EXPECT_TRUE(same_pixels(last, recorded[ACT_THREE].screen_after));
    EXPECT_EQ(pixel(last, 600, 320), BACKGROUND) << "host frames are cleared: no trail";
    EXPECT_EQ(pixel(last, 300, 250), COLOUR_PANEL_C) << "no piece is left on the screen";
    EXPECT_TRUE(palette_is(recorded[ACT_THREE].palette_after, black_palette));
}

TEST_F(whole_film, fourth_act_leaves_the_marker_on_the_screen_only)
{
    BITMAP *buffer = recorded[ACT_FOUR].buffer_after;
    BITMAP *shown = recorded[ACT_FOUR].screen_after;
    EXPECT_EQ(pixel(buffer, 115, 170), COLOUR_SLIDER);
    EXPECT_EQ(pixel(buffer, 114, 170), COLOUR_PANEL_B);
    EXPECT_EQ(pixel(buffer, 10, 10), BACKGROUND);
    EXPECT_EQ(pixel(shown, 340, 177), COLOUR_MARKER);
    EXPECT_EQ(pixel(buffer, 340, 177), COLOUR_PANEL_B);
}

TEST_F(whole_film, fifth_act_crossing_approach_shake_and_leaving)
{
    const std::vector<std::string> expected = {
        "palette film", "cue 5 200 128 100", "frame x628", "cue 6 255 70 1000", "wait 1750", "cue 7 255 70 750",
        "frame x200", "cue 3 255 70 1000", "wait 1750", "cue 5 255 128 500", "frame x208",
        "fade film>white 10", "wait 1750"};
    EXPECT_EQ(script(ACT_FIVE), expected);

    const std::vector<drawn_cel> drawn = frames(ACT_FIVE);
    std::vector<drawn_cel> crosser = only(drawn, "CEL_CROSSER");
    ASSERT_EQ(crosser.size(), 393u + 235u + 200u);
    const std::vector<drawn_cel> crossing(crosser.begin(), crosser.begin() + 393);
    const std::vector<drawn_cel> approach(crosser.begin() + 393, crosser.begin() + 628);
    const std::vector<drawn_cel> shake(crosser.begin() + 628, crosser.end());
    EXPECT_EQ(crossing, path("CEL_CROSSER", 640, -2, 235, 0, 393));
    EXPECT_EQ(approach, path("CEL_CROSSER", 640, -2, 205, 0, 235));
    EXPECT_EQ(only(drawn, "CEL_CROSSER_RIGHT"), path("CEL_CROSSER_RIGHT", 227, 2, 205, 0, 208));

    const std::vector<drawn_cel> hosts = only(drawn, "CEL_HOST");
    ASSERT_EQ(hosts.size(), 235u + 200u + 208u);
    for (int i = 0; i < 200; ++i) {
        const int r = motion.shake[static_cast<std::size_t>(i)];
        EXPECT_EQ(shake[static_cast<std::size_t>(i)], (drawn_cel{"CEL_CROSSER", 170 + r, 205 + r}));
        EXPECT_EQ(hosts[235u + static_cast<std::size_t>(i)], (drawn_cel{"CEL_HOST", -50 + r, 150 + r}));
    }
    // Only the crossing's backdrop is drawn uncleared: 393 PANEL_E frames.
    EXPECT_EQ(only(drawn, "PANEL_E").size(), 393u);

    BITMAP *last = recorded[ACT_FIVE].buffer_after;
    EXPECT_EQ(pixel(last, 0, 150), COLOUR_HOST);
    EXPECT_EQ(pixel(last, 300, 250), COLOUR_PANEL_C) << "no part of the crosser is left";
    BITMAP *shown = recorded[ACT_FIVE].screen_after;
    for (int y : {0, 240, 479})
        for (int x : {0, 320, 639})
            EXPECT_EQ(pixel(shown, x, y), 0);
    EXPECT_TRUE(palette_is(recorded[ACT_FIVE].palette_after, white_palette));
}

// The crossing's first frames show the fourth act's last frame through
// PANEL_E; its last leaves the crosser's trail there.
TEST(crossing, shows_earlier_frames_through_the_backdrop)
{
    open_test_film();
    std::srand(SEED);
    play_act_four();
    static int frames_seen;
    static int first_band_pixel, last_band_pixel, last_column_pixel;
    frames_seen = 0;
    stage_on_present = [](int) {
        if (frames_seen == 0)
            first_band_pixel = pixel(screen, 200, 320);
        last_band_pixel = pixel(screen, 600, 320);
        last_column_pixel = pixel(screen, 0, 400);
        if (++frames_seen == 393)
            stage_on_present = nullptr;
    };
    play_act_five();
    EXPECT_EQ(first_band_pixel, COLOUR_SLIDER) << "the fourth act's slider shows through";
    EXPECT_EQ(last_band_pixel, COLOUR_CROSSER_RIGHT) << "the crosser's trail";
    EXPECT_EQ(last_column_pixel, COLOUR_CROSSER_RIGHT) << "its rightmost column at x 0";
    close_test_film();
}

TEST_F(whole_film, finale_zooms_and_caption)
{
    const std::vector<std::string> expected = {
        "palette film", "zoom frame x501", "cue 0 255 128 1000", "wait 1750", "zoom frame x76",
        "fade current>black 10", "wait 1750", "palette film", "masked CEL_CAPTION 350,454"};
    EXPECT_EQ(script(FINALE), expected);

    std::vector<const stage_event *> zooms;
    for (const stage_event &e : recorded[FINALE].events)
        if (e.kind == stage_event_kind::draw && e.dst == back_buffer)
            zooms.push_back(&e);
    ASSERT_EQ(zooms.size(), 577u);
    struct row {
        int frame, w, h, x, y;
    };
    const row table[] = {
        {0, 0, 0, 320, 180},          {52, 0, 1, 320, 180},         {78, 1, 1, 320, 180},
        {371, 38, 53, 301, 161},      {500, 189, 264, 226, 86},     {501, 190, 265, 225, 85},
        {502, 199, 278, 221, 81},     {515, 376, 524, 132, -8},     {526, 643, 897, -1, -141},
        {576, 7378, 10290, -3369, -3509},
    };
    for (const row &r : table) {
        const stage_event &z = *zooms[static_cast<std::size_t>(r.frame)];
        EXPECT_EQ(z.dw, r.w) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dh, r.h) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dx, r.x) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dy, r.y) << "zoom frame " << r.frame;
        EXPECT_EQ(cel_name(z.sx, z.sy, z.sw, z.sh), "CEL_MARKER");
    }
    // The marker first reaches its sheet size in frame 371, and no frame before.
    for (int k = 0; k < 371; ++k)
        EXPECT_LT(zooms[static_cast<std::size_t>(k)]->dw, 38);

    ASSERT_EQ(zooms_seen.size(), 577u);
    for (int k = 0; k < 78; ++k)
        EXPECT_EQ(zooms_seen[static_cast<std::size_t>(k)].marker_pixels, 0) << "zoom frame " << k;
    EXPECT_EQ(zooms_seen[78].marker_pixels, 1);
    for (std::size_t k = 526; k < zooms_seen.size(); ++k)
        EXPECT_EQ(zooms_seen[k].marker_pixels, 640 * 480) << "zoom frame " << k;

    BITMAP *shown = recorded[FINALE].screen_after;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool caption = x >= 350 && x <= 612 && y >= 454 && y <= 477;
            ASSERT_EQ(pixel(shown, x, y), caption ? COLOUR_CAPTION : BACKGROUND) << x << "," << y;
        }
    EXPECT_TRUE(palette_is(recorded[FINALE].palette_after, film_palette()));
    EXPECT_EQ(pixel(recorded[FINALE].buffer_after, 320, 240), COLOUR_MARKER);
}

TEST_F(whole_film, makes_no_random_draw_outside_the_walker_and_the_shake)
{
    // Replaying the seed reproduced every walker and shake position above;
    // one extra draw anywhere would have shifted them. The next value must
    // also be the one after the shake's last.
    std::srand(SEED);
    std::size_t draws = 0;
    for (const auto &visit : motion.walker)
        draws += 2 * visit.size();
    draws += 200;
    for (std::size_t i = 0; i < draws; ++i)
        std::rand();
    const int next_after_film = std::rand();
    std::srand(SEED);
    for (std::size_t i = 0; i < draws; ++i)
        std::rand();
    EXPECT_EQ(std::rand(), next_after_film);
}

}  // namespace
