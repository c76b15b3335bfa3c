// The whole film on the virtual stage with a fixed seed, scene by scene:
// its script, where every sprite went, its calls to rand(), and what each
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
#include "resources/screen_size.h"
#include "test_film.h"

namespace {

// The film and the replay in expected_from_seed both start from this value, so the expected walker
// and shake positions follow the seed and are not written down as numbers.
constexpr unsigned SEED = 20261215;

constexpr int MIDDLE_X = SCREEN_W_PX / 2;

// What one scene did, and what it left behind.
struct scene_record {
    // Points into FILM_SCENES and is not owned. The two bitmaps below are owned copies, which
    // TearDownTestSuite destroys; copying a record copies just their pointers.
    const scene *row;
    film_record film;
    BITMAP *screen_after;
    BITMAP *buffer_after;
    PALETTE palette_after;
    PALETTE white_after;
};

std::vector<scene_record> recorded;   // one a row of FILM_SCENES, in order
// The first number drawn after the last scene, which shows where the film left the generator.
int next_rand_after_film;

// A wrong name records a failure and returns the first record, so the caller still gets a valid
// reference. That needs recorded to be non-empty.
const scene_record &recorded_scene(const std::string &name)
{
    for (const scene_record &r : recorded)
        if (name == r.row->name)
            return r;
    ADD_FAILURE() << "no scene " << name;
    return recorded.front();
}

// The finale's zoom frames, seen as they were presented.
struct zoom_seen {
    int marker_pixels;
};
std::vector<zoom_seen> zooms_seen;

// Installed as stage_on_present during the finale. It counts marker pixels on the screen, not in
// back_buffer, so it measures what was really presented.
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
    // The order of the draws is the contract: height first, then step, through four visits, then
    // 200 shake values. Swapping two calls would shift each value after them.
    expected_motion m;
    std::srand(SEED);
    for (auto &visit : m.walker) {
        int x = SCREEN_W_PX;
        while (x > MIDDLE_X) {
            const int y = 150 + std::rand() % 10;
            visit.push_back({"CEL_WALKER", x, y});
            // A step is 0 to 3, so the walker may stand still for a frame, and each such frame
            // still uses two draws.
            x -= std::rand() % 4;
        }
        // The way in may overshoot, for example from 321 by 3 to 318. That position is never
        // drawn: the way out starts at exactly the middle.
        x = MIDDLE_X;
        while (x < SCREEN_W_PX) {
            const int y = 150 + std::rand() % 10;
            visit.push_back({"CEL_WALKER", x, y});
            x += std::rand() % 4;
        }
    }
    for (int i = 0; i < 200; ++i)
        m.shake.push_back(std::rand() % 4);
    return m;
}

// The scenes that follow draw over the same bitmaps, so each record needs its own pixels. The
// caller must destroy the result.
BITMAP *copy_of(BITMAP *b)
{
    BITMAP *c = create_bitmap(b->w, b->h);
    blit(b, c, 0, 0, 0, 0, b->w, b->h);
    return c;
}

// Keeps the drawing order, so the result can be compared with an expected sequence as well as
// counted.
std::vector<drawn_cel> only(const std::vector<drawn_cel> &all, const std::string &name)
{
    std::vector<drawn_cel> out;
    for (const drawn_cel &c : all)
        if (c.name == name)
            out.push_back(c);
    return out;
}

// The first position is x0, y0 itself, so the last is count - 1 steps away: 59 frames from x 640
// by -8 end at 640 - 464 = 176.
std::vector<drawn_cel> path(const char *name, int x0, int dx, int y0, int dy, int count)
{
    std::vector<drawn_cel> out;
    for (int k = 0; k < count; ++k)
        out.push_back({name, x0 + dx * k, y0 + dy * k});
    return out;
}

// Compares raw bytes, so a difference in an entry's filler byte fails just as one in its colour
// does.
bool palette_is(const RGB *p, const RGB *expected)
{
    return std::memcmp(p, expected, sizeof(PALETTE)) == 0;
}

// Goes row by row through the line pointers and compares one byte a pixel, so both bitmaps must be
// 8-bit. The size is taken from the first, and the second must be at least as large.
bool same_pixels(BITMAP *a, BITMAP *b)
{
    for (int y = 0; y < a->h; ++y)
        if (std::memcmp(a->line[y], b->line[y], static_cast<std::size_t>(a->w)) != 0)
            return false;
    return true;
}

// The film is played once for the whole suite and the tests then only read the records, so they do
// not depend on each other's order. One full pass feeds three things: the per-scene records, the
// zoom counts noted during the finale, and the number drawn from rand() right after the last
// scene.
class whole_film : public ::testing::Test {
protected:
    // The film played once on the synthetic sheet, scene by scene from the
    // scene table, as play_film plays it.
    static void SetUpTestSuite()
    {
        open_test_film();
        std::srand(SEED);
        // The table ends at a row whose play is null. The scenes run in table order on the same
        // stage without a reset, since later ones build on what earlier ones leave.
        for (const scene *s = FILM_SCENES; s->play; ++s) {
            // Discards what was recorded before the scene, so that its own record starts empty.
            take_record();
            // The hook is set before each scene and is null outside the finale, so presents in
            // other scenes do not reach the zoom list.
            stage_on_present = std::string(s->name) == "finale" ? note_zoom_frame : nullptr;
            s->play();
            scene_record r{s, take_record(), copy_of(screen), copy_of(back_buffer), {}, {}};
            // Palettes are arrays and cannot be assigned, so the record starts with empty ones and
            // the current bytes are copied in.
            std::memcpy(r.palette_after, stage_palette, sizeof(PALETTE));
            std::memcpy(r.white_after, white_palette, sizeof(PALETTE));
            recorded.push_back(std::move(r));
        }
        // Must come before expected_from_seed, which seeds the generator again and would wipe out
        // the state the film left.
        next_rand_after_film = std::rand();
        stage_on_present = nullptr;
        motion = expected_from_seed();
    }
    static void TearDownTestSuite()
    {
        for (scene_record &r : recorded) {
            destroy_bitmap(r.screen_after);
            destroy_bitmap(r.buffer_after);
        }
        recorded.clear();
        close_test_film();
    }
    static std::vector<std::string> script(const char *scene) { return script_of(recorded_scene(scene).film); }
    // Keeps draws onto back_buffer only. Sprites stamped straight onto the screen, such as the
    // marker at the end of a visit, are therefore absent from these lists.
    static std::vector<drawn_cel> frames(const char *scene)
    {
        return cels_drawn(recorded_scene(scene).film, back_buffer);
    }
    // Builds the script line for one visit from the replayed walk, since its number of frames
    // depends on the seed. Runs of equal steps appear in a script as one line with a count.
    static std::string walker_frames(int visit)
    {
        return "frame x" + std::to_string(motion.walker[visit].size());
    }
    static expected_motion motion;
};
expected_motion whole_film::motion;

// What each row of the scene table says its scene leaves for the next is
// what the scene left.
TEST_F(whole_film, every_scene_leaves_the_palettes_its_row_names)
{
    // Without this an empty list would let the loop below pass having checked nothing.
    ASSERT_FALSE(recorded.empty());
    for (const scene_record &r : recorded) {
        SCOPED_TRACE(std::string(r.row->name) + " leaves " + r.row->leaves);
        const RGB *in_force = r.row->palette == palette_left::black  ? black_palette
                              : r.row->palette == palette_left::film ? film_palette()
                                                                     : static_cast<const RGB *>(white_palette);
        EXPECT_TRUE(palette_is(r.palette_after, in_force));
        for (const RGB &c : r.white_after) {
            // The two checks work together: components that both AND and OR to 63 must each be
            // exactly 63, and an OR of 0 means that each is 0. One check alone would let mixed
            // values through.
            ASSERT_EQ(c.r & c.g & c.b, r.row->white_filled ? 63 : 0);
            ASSERT_EQ(c.r | c.g | c.b, r.row->white_filled ? 63 : 0);
        }
    }
}

TEST_F(whole_film, opening)
{
    const std::vector<std::string> expected = {
        "palette title", "wait 875", "cue 4 255 128 1000", "cue 6 255 128 255", "strip x639", "wait 2625",
        "fade current>black 10"};
    EXPECT_TRUE(same_script(script("opening"), expected));

    // The strip grows around the middle column: even widths add a column on
    // the left, odd ones on the right; column 0 is never drawn.
    int w = 0;
    for (const sheet_draw &d : recorded_scene("opening").film.draws) {
        ++w;
        ASSERT_EQ(d.src, title_picture);
        ASSERT_EQ(d.dst, screen);
        // Width 1 starts at 320, widths 2 and 3 at 319, and the last width, 639, at 320 - 319 = 1,
        // which is why column 0 stays black.
        ASSERT_EQ(d.dx, MIDDLE_X - w / 2);
        ASSERT_EQ(d.dw, w);
        // The source is the full title each time, so a narrow strip shows the whole picture
        // squeezed and not a slice of it.
        ASSERT_EQ(d.sw, SCREEN_W_PX);
        ASSERT_EQ(d.sh, SCREEN_H_PX);
    }
    EXPECT_EQ(w, SCREEN_W_PX - 1);
    BITMAP *shown = recorded_scene("opening").screen_after;
    for (int y : {0, SCREEN_H_PX - 1}) {
        EXPECT_EQ(pixel(shown, 0, y), 0);
        EXPECT_EQ(pixel(shown, 1, y), 2) << "the title's first column";
        EXPECT_NE(pixel(shown, SCREEN_W_PX - 1, y), 0);
    }
    EXPECT_EQ(pixel(recorded_scene("opening").buffer_after, MIDDLE_X, SCREEN_H_PX / 2), 0) << "back_buffer untouched";
}

// Acts one to four step by step, each with its visit: the walker, the
// slider and the frames on each backdrop.
TEST_F(whole_film, acts_one_to_four_step_by_step_with_their_visits)
{
    // One act with its visit. The cases must stay in the order of the acts, because their index
    // also picks the walk in motion.walker.
    struct visit_case {
        const char *act;
        const char *backdrop;
        int slider_frames;
        // Needed where the visit and the host share a backdrop: the second act adds the flash's
        // frame and 59 newcomer frames on PANEL_C. In the third act the visit is on PANEL_D, so
        // its host frames do not count here.
        std::size_t other_frames_on_the_backdrop;   // host frames, on PANEL_C
        std::vector<std::string> script;
    };
    const visit_case cases[] = {
        {"act_one", "PANEL_A", 345, 0,
         {"blit PANEL_A 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(0), "wait 875",
          "cue 1 255 50 1000", "frame x345", "wait 1312", "cue 0 255 128 1000", "masked CEL_MARKER 350,170",
          "wait 1750", "fade current>black 10"}},
        {"act_two", "PANEL_C", 345, 1 + 59,
         {"masked PANEL_C 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(1),
          "wait 875", "cue 1 255 50 1000", "frame x345", "wait 1312", "cue 0 255 128 1000",
          "masked CEL_MARKER 350,170", "wait 2187", "fade film>white 32", "wait 175", "still",
          "fade white>film 10", "wait 2625", "frame x59", "cue 6 255 70 1000", "wait 1312",
          "fade current>black 12"}},
        {"act_three", "PANEL_D", 345, 0,
         {"blit PANEL_D 0,0", "fade black>film 15", "wait 875", "cue 2 255 205 1000", walker_frames(2), "wait 875",
          "cue 1 255 50 1000", "frame x345", "wait 1750", "cue 0 255 128 1000", "masked CEL_MARKER 350,170",
          "wait 1312", "fade current>black 10", "wait 1312", "still", "palette film", "wait 1750",
          "cue 3 255 70 1000", "wait 1750", "cue 5 255 128 500", "frame x212", "cue 2 255 205 2000",
          "frame x61", "fade current>black 12"}},
        {"act_four", "PANEL_B", 341, 0,
         {"palette film", "cue 2 255 205 1000", walker_frames(3), "wait 1312", "cue 1 255 50 1000", "frame x341",
          "wait 1750", "cue 0 255 128 1000", "masked CEL_MARKER 340,177", "wait 1750",
          "fade current>black 10"}},
    };
    for (int v = 0; v < 4; ++v) {
        const visit_case &c = cases[v];
        SCOPED_TRACE(c.act);
        EXPECT_TRUE(same_script(script(c.act), c.script));

        const std::vector<drawn_cel> drawn = frames(c.act);
        const std::vector<drawn_cel> walker = only(drawn, "CEL_WALKER");
        EXPECT_EQ(walker, motion.walker[v]);
        const std::vector<drawn_cel> slider = only(drawn, "CEL_SLIDER");
        // The slider moves one column a frame from -225, so 345 frames end at x 119 and the fourth
        // act's 341 end at 115.
        EXPECT_EQ(slider, path("CEL_SLIDER", -225, 1, 170, 0, c.slider_frames));
        // Every visit frame starts from its own backdrop.
        EXPECT_EQ(only(drawn, c.backdrop).size(), walker.size() + slider.size() + c.other_frames_on_the_backdrop);

        // The walker comes in from the right edge, turns at the middle
        // wherever its last step in left it, and goes out until it has
        // only one to three columns left on the screen.
        ASSERT_FALSE(walker.empty());
        EXPECT_EQ(walker.front().x, SCREEN_W_PX);
        // Finds the turn as the first frame at or left of the middle. An overshoot is not drawn,
        // so this frame must be at the middle exactly.
        const auto out = std::find_if(walker.begin(), walker.end(),
                                      [](const drawn_cel &w) { return w.x <= MIDDLE_X; });
        ASSERT_NE(out, walker.begin());
        ASSERT_NE(out, walker.end());
        EXPECT_EQ(out->x, MIDDLE_X);
        // The last frame on the way in is still right of the middle, and a step is at most 3,
        // which leaves 321 to 323.
        EXPECT_GE((out - 1)->x, MIDDLE_X + 1);
        EXPECT_LE((out - 1)->x, MIDDLE_X + 3);
        EXPECT_GE(walker.back().x, SCREEN_W_PX - 3);
        EXPECT_LE(walker.back().x, SCREEN_W_PX - 1);
        for (const drawn_cel &w : walker) {
            EXPECT_GE(w.y, 150);
            EXPECT_LE(w.y, 159);
        }
    }
}

TEST_F(whole_film, second_act_newcomer_arrives_over_uncleared_frames)
{
    const std::vector<drawn_cel> drawn = frames("act_two");
    const std::vector<drawn_cel> newcomer = only(drawn, "CEL_NEWCOMER");
    // The last of the 59 positions is x 176, the place where the newcomer stops beside the host.
    EXPECT_EQ(newcomer, path("CEL_NEWCOMER", SCREEN_W_PX, -8, 211, 0, 59));
    // One host with the flash's frame, then one after every newcomer.
    EXPECT_EQ(only(drawn, "CEL_HOST"), path("CEL_HOST", -50, 0, 150, 0, 60));

    BITMAP *last = recorded_scene("act_two").buffer_after;
    // The act ends on a presented frame with nothing drawn straight onto the screen after it, so
    // both bitmaps must match. The pixel checks below therefore hold for what the viewer sees too.
    EXPECT_TRUE(same_pixels(last, recorded_scene("act_two").screen_after));
    EXPECT_EQ(pixel(last, 100, 50), BACKGROUND) << "the flash's colour 1 stays where nothing passed";
    EXPECT_EQ(pixel(last, 600, 320), COLOUR_NEWCOMER_REST) << "an earlier newcomer stays in the band";
    EXPECT_EQ(pixel(last, 600, 250), COLOUR_PANEL_C) << "outside the band the backdrop covers it";
    EXPECT_EQ(pixel(last, 200, 250), COLOUR_HOST) << "the host covers the newcomer";
    // The host covers columns up to 240, so 241 is the first one where the newcomer shows beside
    // it.
    EXPECT_EQ(pixel(last, 241, 250), COLOUR_NEWCOMER_REST) << "its left piece lies under the host";
}

TEST_F(whole_film, third_act_newcomer_breaks_up_behind_the_host)
{
    const std::vector<drawn_cel> drawn = frames("act_three");
    // The newcomer is drawn whole once, in the still frame. After that its two pieces replace it,
    // and the right one starts 44 columns further right, at 219.
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER"), path("CEL_NEWCOMER", 175, 0, 211, 0, 1));
    // The right piece moves 2 right and 1 down a frame: after 211 steps it is at 219 + 422 = 641,
    // past the right edge. The left piece leaves later, by 8 a frame, up to 168 + 480 = 648.
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER_RIGHT"), path("CEL_NEWCOMER_RIGHT", 219, 2, 211, 1, 212));
    EXPECT_EQ(only(drawn, "CEL_NEWCOMER_LEFT"), path("CEL_NEWCOMER_LEFT", 168, 8, 211, 0, 61));
    EXPECT_EQ(only(drawn, "CEL_HOST").size(), 1u + 212u + 61u);
    // The host is the last sprite of every host frame.
    for (std::size_t i = 0; i + 1 < drawn.size(); ++i)
        if (drawn[i].name.rfind("CEL_NEWCOMER", 0) == 0) {
            // The test for a name found at position 0 is a prefix match, so it covers the whole
            // newcomer and both pieces. If one came after the host, it would be drawn over it
            // instead of behind it.
            EXPECT_EQ(drawn[i + 1].name, "CEL_HOST");
        }

    BITMAP *last = recorded_scene("act_three").buffer_after;
    EXPECT_TRUE(same_pixels(last, recorded_scene("act_three").screen_after));
    EXPECT_EQ(pixel(last, 600, 320), BACKGROUND) << "host frames are cleared: no trail";
    EXPECT_EQ(pixel(last, 300, 250), COLOUR_PANEL_C) << "no piece is left on the screen";
}

TEST_F(whole_film, fourth_act_leaves_the_marker_on_the_screen_only)
{
    BITMAP *buffer = recorded_scene("act_four").buffer_after;
    BITMAP *shown = recorded_scene("act_four").screen_after;
    // After 341 frames the slider stands at -225 + 340 = 115, so column 114 must be backdrop
    // again.
    EXPECT_EQ(pixel(buffer, 115, 170), COLOUR_SLIDER);
    EXPECT_EQ(pixel(buffer, 114, 170), COLOUR_PANEL_B);
    EXPECT_EQ(pixel(buffer, 10, 10), BACKGROUND);
    EXPECT_EQ(pixel(shown, 340, 177), COLOUR_MARKER);
    // The marker was stamped on the screen alone. The fifth act opens with uncleared frames built
    // on back_buffer, where a marker left behind could show through.
    EXPECT_EQ(pixel(buffer, 340, 177), COLOUR_PANEL_B);
}

TEST_F(whole_film, fifth_act_crossing_approach_shake_and_leaving)
{
    const std::vector<std::string> expected = {
        "palette film", "cue 5 200 128 100", "frame x628", "cue 6 255 70 1000", "wait 1750", "cue 7 255 70 750",
        "frame x200", "cue 3 255 70 1000", "wait 1750", "cue 5 255 128 500", "frame x208",
        "fade film>white 10", "wait 1750"};
    EXPECT_TRUE(same_script(script("act_five"), expected));

    const std::vector<drawn_cel> drawn = frames("act_five");
    std::vector<drawn_cel> crosser = only(drawn, "CEL_CROSSER");
    // Must stop the test on a mismatch, because the ranges below are cut at fixed offsets and
    // would run past the end of a shorter list.
    ASSERT_EQ(crosser.size(), 393u + 235u + 200u);
    const std::vector<drawn_cel> crossing(crosser.begin(), crosser.begin() + 393);
    // The crossing and the approach form one run of 393 + 235 = 628 frames in the script. They are
    // told apart by count, and then by height: 235 for the crossing, 205 for the approach.
    const std::vector<drawn_cel> approach(crosser.begin() + 393, crosser.begin() + 628);
    const std::vector<drawn_cel> shake(crosser.begin() + 628, crosser.end());
    EXPECT_EQ(crossing, path("CEL_CROSSER", SCREEN_W_PX, -2, 235, 0, 393));
    EXPECT_EQ(approach, path("CEL_CROSSER", SCREEN_W_PX, -2, 205, 0, 235));
    EXPECT_EQ(only(drawn, "CEL_CROSSER_RIGHT"), path("CEL_CROSSER_RIGHT", 227, 2, 205, 0, 208));

    const std::vector<drawn_cel> hosts = only(drawn, "CEL_HOST");
    // The crossing draws no host, so the host list starts with the 235 approach frames and the
    // shake begins at index 235.
    ASSERT_EQ(hosts.size(), 235u + 200u + 208u);
    for (int i = 0; i < 200; ++i) {
        const int r = motion.shake[static_cast<std::size_t>(i)];
        // A single draw shifts the crosser and the host alike, both right and down. Separate draws
        // for each would break this and also move the generator on too far.
        EXPECT_EQ(shake[static_cast<std::size_t>(i)], (drawn_cel{"CEL_CROSSER", 170 + r, 205 + r}));
        EXPECT_EQ(hosts[235u + static_cast<std::size_t>(i)], (drawn_cel{"CEL_HOST", -50 + r, 150 + r}));
    }
    // Only the crossing's backdrop is drawn uncleared: 393 PANEL_E frames.
    EXPECT_EQ(only(drawn, "PANEL_E").size(), 393u);

    BITMAP *last = recorded_scene("act_five").buffer_after;
    EXPECT_EQ(pixel(last, 0, 150), COLOUR_HOST);
    EXPECT_EQ(pixel(last, 300, 250), COLOUR_PANEL_C) << "no part of the crosser is left";
    // Unlike after acts two and three, screen and buffer differ here: the buffer keeps the last
    // host frame while the screen has been cleared to colour 0.
    BITMAP *shown = recorded_scene("act_five").screen_after;
    for (int y : {0, SCREEN_H_PX / 2, SCREEN_H_PX - 1})
        for (int x : {0, MIDDLE_X, SCREEN_W_PX - 1})
            EXPECT_EQ(pixel(shown, x, y), 0);
}

// The crossing's first frames show the fourth act's last frame through
// PANEL_E; its last leaves the crosser's trail there.
TEST(crossing, shows_earlier_frames_through_the_backdrop)
{
    // This test belongs to its own suite, so it opens and closes the film itself. GoogleTest
    // finishes one suite before it starts the next, so this does not overlap with the film that
    // whole_film holds open.
    open_test_film();
    std::srand(SEED);
    // The fourth act is played just for the frame it leaves in back_buffer, which the crossing
    // does not clear.
    play_act_four();
    static int frames_seen;
    static int first_band_pixel, last_band_pixel, last_column_pixel;
    frames_seen = 0;
    // The first value is taken on the first frame only; the other two are overwritten on each
    // frame, so they end up with the crossing's last one.
    stage_on_present = [](int) {
        if (frames_seen == 0)
            first_band_pixel = pixel(screen, 200, 320);
        last_band_pixel = pixel(screen, 600, 320);
        last_column_pixel = pixel(screen, 0, 400);
        // Frame 393 is the last of the crossing. The hook removes itself there, or the approach
        // and later frames would overwrite the values kept.
        if (++frames_seen == 393)
            stage_on_present = nullptr;
    };
    play_act_five();
    EXPECT_EQ(first_band_pixel, COLOUR_SLIDER) << "the fourth act's slider shows through";
    EXPECT_EQ(last_band_pixel, COLOUR_CROSSER_RIGHT) << "the crosser's trail";
    // The crosser ends at 640 - 2 * 392 = -144, so column 144 of it is the one that lands on x 0.
    EXPECT_EQ(last_column_pixel, COLOUR_CROSSER_RIGHT) << "its rightmost column at x 0";
    close_test_film();
}

TEST_F(whole_film, finale_zooms_and_caption)
{
    const std::vector<std::string> expected = {
        "palette film", "zoom frame x501", "cue 0 255 128 1000", "wait 1750", "zoom frame x76",
        "fade current>black 10", "wait 1750", "palette film", "masked CEL_CAPTION 350,454"};
    EXPECT_TRUE(same_script(script("finale"), expected));

    std::vector<const sheet_draw *> zooms;
    // The zoom frames are composed in back_buffer, while the caption goes straight to the screen,
    // so the target separates the two.
    for (const sheet_draw &d : recorded_scene("finale").film.draws)
        if (d.dst == back_buffer)
            zooms.push_back(&d);
    // 501 frames of the first zoom and 76 of the second. The table and the loops below index by
    // frame and rely on this count.
    ASSERT_EQ(zooms.size(), 577u);
    struct row {
        int frame, w, h, x, y;
    };
    // Both corners step back from 320,180 by half the width, rounded down: width 38 gives 301,161
    // and width 376 gives 132,-8. The height does not enter into y. Frame 501 opens the second
    // zoom, which then widens by 9 in its first step, against 1 between frames 500 and 501.
    const row table[] = {
        {0, 0, 0, 320, 180},          {52, 0, 1, 320, 180},         {78, 1, 1, 320, 180},
        {371, 38, 53, 301, 161},      {500, 189, 264, 226, 86},     {501, 190, 265, 225, 85},
        {502, 199, 278, 221, 81},     {515, 376, 524, 132, -8},     {526, 643, 897, -1, -141},
        {576, 7378, 10290, -3369, -3509},
    };
    for (const row &r : table) {
        const sheet_draw &z = *zooms[static_cast<std::size_t>(r.frame)];
        EXPECT_EQ(z.dw, r.w) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dh, r.h) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dx, r.x) << "zoom frame " << r.frame;
        EXPECT_EQ(z.dy, r.y) << "zoom frame " << r.frame;
        // The source stays the whole marker in each frame checked; the growth comes from the
        // target size alone.
        EXPECT_EQ(cel_name(z.sx, z.sy, z.sw, z.sh), "CEL_MARKER");
    }
    // The marker first reaches its sheet size in frame 371, and no frame before.
    for (int k = 0; k < 371; ++k)
        EXPECT_LT(zooms[static_cast<std::size_t>(k)]->dw, 38);

    ASSERT_EQ(zooms_seen.size(), 577u);
    // Up to frame 77 the width still rounds down to 0, so nothing may appear. Frame 78 is the
    // first at 1 by 1 and shows a single pixel.
    for (int k = 0; k < 78; ++k)
        EXPECT_EQ(zooms_seen[static_cast<std::size_t>(k)].marker_pixels, 0) << "zoom frame " << k;
    EXPECT_EQ(zooms_seen[78].marker_pixels, 1);
    // At frame 526 the marker spans x -1 to 641 and y -141 to 755, which covers the screen, and
    // later frames are larger still.
    for (std::size_t k = 526; k < zooms_seen.size(); ++k)
        EXPECT_EQ(zooms_seen[k].marker_pixels, SCREEN_W_PX * SCREEN_H_PX) << "zoom frame " << k;

    BITMAP *shown = recorded_scene("finale").screen_after;
    for (int y = 0; y < SCREEN_H_PX; ++y)
        for (int x = 0; x < SCREEN_W_PX; ++x) {
            // The caption is stamped at 350,454 and is 263 by 24, which gives these inclusive
            // bounds. Each pixel outside them must be background, so no trace of the zoom may
            // remain.
            const bool caption = x >= 350 && x <= 612 && y >= 454 && y <= 477;
            ASSERT_EQ(pixel(shown, x, y), caption ? COLOUR_CAPTION : BACKGROUND) << x << "," << y;
        }
    // The fade and the caption leave back_buffer alone, so it still holds the last zoom frame.
    EXPECT_EQ(pixel(recorded_scene("finale").buffer_after, MIDDLE_X, SCREEN_H_PX / 2), COLOUR_MARKER);
}

TEST_F(whole_film, calls_rand_only_for_the_walker_and_the_shake)
{
    // Replaying the seed reproduced every walker and shake position above;
    // an extra call to rand() anywhere before the shake would have shifted
    // them, and one after it shows here: the film must leave the generator
    // where two calls a walker frame and one a shake frame leave it.
    std::srand(SEED);
    // The count comes from the replay, not from the recorded film: a film with n walker frames
    // must have used 2n + 200 numbers.
    std::size_t rand_calls = 0;
    for (const auto &visit : motion.walker)
        rand_calls += 2 * visit.size();
    rand_calls += motion.shake.size();
    for (std::size_t i = 0; i < rand_calls; ++i)
        std::rand();
    // The number after those draws must be the one the fixture drew right after the last scene. A
    // call too many or too few moves the generator and gives another place in the sequence.
    EXPECT_EQ(next_rand_after_film, std::rand());
}

}  // namespace
