// The film's building blocks on the synthetic sheet: what each frame
// recipe leaves in the pixels, pacing, the flash, and the quit request.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "film/film_objects.h"
#include "film/frames.h"
#include "film/pacing.h"
#include "film/quit_request.h"
#include "film/sound_cue.h"
#include "film/transitions.h"
#include "resources/screen_size.h"
#include "test_film.h"

namespace {

// Tests that read this value back take it as proof that a pixel was not drawn, which holds only
// while no colour they compare against is also 77.
constexpr int LEFTOVER = 77;   // what the previous frame left in back_buffer

class engine : public ::testing::Test {
protected:
    // Each test starts with back_buffer filled with LEFTOVER. The screen is not filled here, so a
    // test that checks for untouched screen pixels must fill it first.
    void SetUp() override
    {
        open_test_film();
        clear_to_color(back_buffer, LEFTOVER);
    }
    void TearDown() override { close_test_film(); }
};

// One row of the recipe table: compose draws into back_buffer, then the single pixel at x, y must
// equal expected. The text in what names the row when it fails.
struct recipe_case {
    const char *what;
    std::function<void()> compose;
    int x, y;
    int expected;
};

TEST_F(engine, frame_recipes_leave_these_pixels)
{
    // The sample points sit on edges. The slider is 225 columns wide, so at x -225 it lies wholly
    // off the left side, while at -224 its last column lands on x 0. The host at x -50 ends at
    // column 240 and row 454; shaken by 3 it ends at 243 and 457, so that pixel is host colour
    // only if both offsets were applied.
    const recipe_case cases[] = {
        {"plain backdrop is opaque", [] { compose_frame(frame_kind::plain, PANEL_A); }, 10, 10, COLOUR_PANEL_A},
        {"plain copies colour 0 too", [] { compose_frame(frame_kind::plain, PANEL_C); }, 10, 10, 0},
        {"keyed shows colour 1 through", [] { compose_frame(frame_kind::keyed, PANEL_C); }, 10, 10, BACKGROUND},
        {"keyed backdrop itself", [] { compose_frame(frame_kind::keyed, PANEL_C); }, 10, 200, COLOUR_PANEL_C},
        {"uncleared keeps the earlier frame", [] { compose_frame(frame_kind::uncleared, PANEL_E); }, 10, 10,
         LEFTOVER},
        {"uncleared draws the backdrop", [] { compose_frame(frame_kind::uncleared, PANEL_E); }, 10, 200,
         COLOUR_PANEL_E},
        {"sprite over backdrop", [] { compose_frame(frame_kind::keyed, PANEL_B, {{CEL_SLIDER, 100, 170}}); }, 150,
         200, COLOUR_SLIDER},
        {"later sprite covers earlier",
         [] { compose_frame(frame_kind::plain, PANEL_A, {{CEL_SLIDER, 100, 170}, {CEL_WALKER, 100, 170}}); }, 150,
         200, COLOUR_WALKER},
        {"host is drawn last", [] { compose_host_frame({{CEL_NEWCOMER, 176, 211}}); }, 200, 250, COLOUR_HOST},
        {"newcomer right of the host", [] { compose_host_frame({{CEL_NEWCOMER, 176, 211}}); }, 300, 250,
         COLOUR_NEWCOMER_REST},
        {"host stands at (-50, 150)", [] { compose_host_frame({}); }, 0, 150, COLOUR_HOST},
        {"host shows its right 241 columns", [] { compose_host_frame({}); }, 240, 454, COLOUR_HOST},
        {"nothing right of the host", [] { compose_host_frame({}); }, 241, 250, COLOUR_PANEL_C},
        {"nothing above the host", [] { compose_host_frame({}); }, 100, 149, COLOUR_PANEL_C},
        {"shaken host moves right and down", [] { compose_host_frame({}, frame_kind::keyed, 3); }, 243, 457,
         COLOUR_HOST},
        {"uncleared host frame", [] { compose_host_frame({}, frame_kind::uncleared); }, 300, 10, LEFTOVER},
        {"sprite right of the screen draws nothing",
         [] { compose_frame(frame_kind::plain, PANEL_A, {{CEL_WALKER, SCREEN_W_PX, 150}}); }, SCREEN_W_PX - 1, 200,
         COLOUR_PANEL_A},
        {"slider at -225 draws nothing",
         [] { compose_frame(frame_kind::plain, PANEL_A, {{CEL_SLIDER, -225, 170}}); }, 0, 200, COLOUR_PANEL_A},
        {"slider at -224 shows one column",
         [] { compose_frame(frame_kind::plain, PANEL_A, {{CEL_SLIDER, -224, 170}}); }, 0, 200, COLOUR_SLIDER},
        {"walker at the last column shows one column",
         [] { compose_frame(frame_kind::plain, PANEL_A, {{CEL_WALKER, SCREEN_W_PX - 1, 150}}); }, SCREEN_W_PX - 1,
         200, COLOUR_WALKER},
    };
    for (const recipe_case &c : cases) {
        // Refilled for each row, because an uncleared frame keeps what was there. Without this,
        // such a row would see the previous row's picture instead of LEFTOVER.
        clear_to_color(back_buffer, LEFTOVER);
        c.compose();
        EXPECT_EQ(pixel(back_buffer, c.x, c.y), c.expected) << c.what;
    }
}

TEST_F(engine, a_frame_step_ticks_then_presents_the_whole_buffer)
{
    // The walker starts just past the right edge, so it leaves no pixel and the four corners must
    // show the plain backdrop.
    compose_frame(frame_kind::plain, PANEL_A, {{CEL_WALKER, SCREEN_W_PX, 150}});
    show_frame();
    // The tick and the present together must read as one "frame" entry. A second entry would mean
    // that the step did more than one of them.
    EXPECT_EQ(script_of(take_record()), std::vector<std::string>{"frame"});
    for (int y : {0, SCREEN_H_PX - 1})
        for (int x : {0, SCREEN_W_PX - 1})
            EXPECT_EQ(pixel(screen, x, y), COLOUR_PANEL_A);
}

TEST_F(engine, stamps_and_screen_backdrops_draw_straight_onto_the_screen)
{
    clear_to_color(screen, LEFTOVER);
    // The screen held LEFTOVER, so finding BACKGROUND where the backdrop has colour 1 shows that
    // the keyed recipe fills the screen before it draws.
    screen_backdrop(frame_kind::keyed, PANEL_B);
    EXPECT_EQ(pixel(screen, 5, 5), BACKGROUND);
    EXPECT_EQ(pixel(screen, 5, 200), COLOUR_PANEL_B);
    stamp(CEL_MARKER, 350, 170);
    EXPECT_EQ(pixel(screen, 350, 170), COLOUR_MARKER);
    // The marker is 38 by 53, so from 350,170 its last pixel is 387,222. Column 388 is the first
    // one outside it and must still be backdrop.
    EXPECT_EQ(pixel(screen, 387, 222), COLOUR_MARKER);
    EXPECT_EQ(pixel(screen, 388, 222), COLOUR_PANEL_B);
    EXPECT_EQ(pixel(back_buffer, 350, 170), LEFTOVER);
    screen_backdrop(frame_kind::plain, PANEL_D);
    EXPECT_EQ(pixel(screen, 350, 170), COLOUR_PANEL_D);
    // Neither a stamp nor a screen backdrop may pass through back_buffer, or a later uncleared
    // frame would show it.
    EXPECT_TRUE(cels_drawn(take_record(), back_buffer).empty());
}

TEST_F(engine, film_wait_rests_seven_quarters_truncated)
{
    // Each pair is the argument and the rest in milliseconds, 7/4 of it rounded down: 750 gives
    // 1312.5 and so 1312, 1250 gives 2187.5 and so 2187, and 1 gives 1.
    const int table[][2] = {{1, 1}, {100, 175}, {500, 875}, {750, 1312}, {1000, 1750}, {1250, 2187}, {1500, 2625}};
    for (const auto &row : table) {
        // The trace is emptied for each row so that exactly one new entry is expected. The clock
        // is left running, which lets the check after the loop add up the rests.
        stage_trace.clear();
        film_wait(row[0]);
        ASSERT_EQ(stage_trace.size(), 1u);
        EXPECT_EQ(stage_trace[0].a, row[1]) << "film_wait(" << row[0] << ")";
    }
    // The rests sum to 8925 ms and the clock counts microseconds, so it must stand at 8925000.
    // Time spent anywhere else in film_wait would show here.
    EXPECT_EQ(stage_clock_us, (1 + 175 + 875 + 1312 + 1750 + 2187 + 2625) * 1000);
}

TEST_F(engine, a_sound_cue_plays_its_rows_sample_and_settings_at_once)
{
    sound_cue(TITLE_GONG);
    EXPECT_EQ(script_of(take_record()), std::vector<std::string>{"cue 6 255 128 255"});
    EXPECT_EQ(stage_clock_us, 0) << "a cue returns at once";
}

TEST_F(engine, white_palette_fills_white_and_leaves_the_filler_bytes)
{
    // Allegro palette components run from 0 to 63, so 63 is full brightness. The filler byte
    // matters because palettes are compared elsewhere with memcmp, which reads it too.
    fill_white_palette();
    for (const RGB &c : white_palette) {
        EXPECT_EQ(c.r, 63);
        EXPECT_EQ(c.g, 63);
        EXPECT_EQ(c.b, 63);
        EXPECT_EQ(c.filler, 0);
    }
}

TEST_F(engine, a_showing_begins_with_no_request_a_black_white_palette_and_a_clear_buffer)
{
    // The request and the white palette are set first, and SetUp has dirtied back_buffer, so
    // begin_showing has something to undo in each of the three.
    request_quit();
    fill_white_palette();
    begin_showing();
    EXPECT_FALSE(quit_requested());
    for (const RGB &c : white_palette)
        EXPECT_EQ(c.r + c.g + c.b + c.filler, 0);
    for (int y : {0, SCREEN_H_PX - 1})
        for (int x : {0, SCREEN_W_PX - 1})
            EXPECT_EQ(pixel(back_buffer, x, y), MASK_COLOUR);
}

TEST_F(engine, white_flash_presents_the_next_picture_under_white)
{
    fill_white_palette();
    film_set_palette(film_palette());
    // Drops the palette change just made from the record, so that the script compared below holds
    // the flash alone.
    take_record();
    static bool white_when_composed;
    // The flag is static so that a lambda without captures can write it. A static is initialised
    // once, so it is reset here in case the test is run again in the same process.
    white_when_composed = false;
    white_flash([] {
        // Read at the moment the callback runs: the palette must already be white, or the viewer
        // would see the picture change.
        white_when_composed = stage_palette[0].r == 63 && stage_palette[200].b == 63;
        compose_host_frame({});
    });
    EXPECT_TRUE(white_when_composed);
    const std::vector<std::string> expected = {"fade film>white 32", "wait 175", "still", "fade white>film 10"};
    EXPECT_TRUE(same_script(script_of(take_record()), expected));
    EXPECT_EQ(pixel(screen, 0, 150), COLOUR_HOST);
    EXPECT_EQ(0, memcmp(stage_palette, film_palette(), sizeof(PALETTE)));
}

TEST_F(engine, fades_take_the_library_steps_and_end_on_their_target)
{
    // A fade at speed s shows ceil(64 * 2 / s) steps, one per retrace, and
    // its target on the retrace after: each lasts as long as its name says.
    struct fade_case {
        fade_speed speed;
        int steps;
        int ms;
    };
    const fade_case table[] = {{FADE_200_MS, 13, 200}, {FADE_171_MS, 11, 171}, {FADE_143_MS, 9, 143},
                               {FADE_71_MS, 4, 71}, {fade_speed(5), 26, 386}};
    for (const fade_case &row : table) {
        // The previous row ended on black, so the film palette is put back before each fade. The
        // start time is read after that, which keeps the reset out of the measurement.
        film_set_palette(film_palette());
        const std::int64_t start = stage_clock_us;
        film_fade_out(row.speed);
        // Speed 5 gives 128 / 5 = 25.6, so 26 steps, and one more retrace for the target: 27
        // retraces, about 386 ms. The margin here covers fractions of a microsecond; the one below
        // covers names rounded to whole milliseconds.
        EXPECT_NEAR(static_cast<double>(stage_clock_us - start), (row.steps + 1) * RETRACE_US, 1.0)
            << "speed " << row.speed;
        EXPECT_NEAR(static_cast<double>(stage_clock_us - start) / 1000.0, row.ms, 0.5) << "speed " << row.speed;
        EXPECT_EQ(0, memcmp(stage_palette, black_palette, sizeof(PALETTE)));
    }
}

TEST_F(engine, a_quit_request_stops_every_kind_of_step)
{
    fill_white_palette();
    const std::pair<const char *, std::function<void()>> steps[] = {
        {"frame", [] { compose_frame(frame_kind::keyed, PANEL_C); }},
        {"host frame", [] { compose_host_frame({}); }},
        {"present", [] { present(); }},
        {"frame step", [] { show_frame(); }},
        {"pause", [] { film_wait(1000); }},
        {"tick", [] { film_tick(); }},
        {"stamp", [] { stamp(CEL_MARKER, 350, 170); }},
        {"screen backdrop", [] { screen_backdrop(frame_kind::plain, PANEL_A); }},
        {"sound cue", [] { sound_cue(MARKER_CHIMES); }},
        {"set palette", [] { film_set_palette(film_palette()); }},
        {"fade in", [] { film_fade_in(FADE_143_MS); }},
        {"fade out", [] { film_fade_out(FADE_200_MS); }},
        {"fade to white", [] { fade_to_white(FADE_200_MS); }},
        {"fade back from white", [] { fade_back_from_white(FADE_200_MS); }},
        {"white flash", [] { white_flash([] {}); }},
        {"screen clear", [] { clear_screen(BACKGROUND_COLOUR); }},
        {"reveal strip", [] { reveal_strip(SCREEN_W_PX - 1); }},
        {"zoom frame", [] { zoom_frame(CEL_MARKER, SCREEN_W_PX / 2, 180, 20.0f); }},
    };
    // The screen is filled before the request and only once: no step may draw, so LEFTOVER must
    // survive the whole loop. back_buffer has its fill from SetUp.
    clear_to_color(screen, LEFTOVER);
    request_quit();
    for (const auto &step : steps) {
        // The request is made once and must outlast each exception, since every following step has
        // to throw as well.
        EXPECT_THROW(step.second(), film_stopped) << step.first;
        // Taking the record after each step ties a stray event or draw to the step that made it.
        const film_record r = take_record();
        EXPECT_TRUE(r.events.empty()) << step.first;
        EXPECT_TRUE(r.draws.empty()) << step.first;
        EXPECT_EQ(pixel(back_buffer, 10, 10), LEFTOVER) << step.first;
        // This point lies inside the marker stamped at 350,170 and inside the widest strip, so a
        // step that drew before checking the request would change it.
        EXPECT_EQ(pixel(screen, 360, 180), LEFTOVER) << step.first;
    }
}

}  // namespace
