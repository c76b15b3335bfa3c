/*
 * Runs the film against a counted clock: a stage call stamps an event with the current time,
 * records it, then spends whatever time it takes. Rests, frame steps and fades spend time; cues,
 * palette changes and presents take none. Time moves forward only through advance, which hands the
 * coming stretch to stage_on_advance first, so drawing and palette changes must be done before the
 * call that spends their time. All of this state is global, so one showing runs at a time, and
 * screen must exist before a reset or a present.
 */
#include "virtual_stage.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/stage.h"
#include "masked_rows.h"

std::vector<stage_event> stage_trace;
std::int64_t stage_clock_us = 0;
PALETTE stage_palette;
std::int64_t stage_frame_step_us = 1000;
void (*stage_on_advance)(std::int64_t, std::int64_t) = nullptr;
void (*stage_on_present)(int) = nullptr;
void (*stage_on_event)(const stage_event &) = nullptr;

namespace {

int presented_frames = 0;
double fade_clock_remainder = 0.0;

void advance(std::int64_t us)
{
    // An empty stretch never reaches the hook, though a rest of 0 ms still leaves its event in the
    // trace.
    if (us <= 0)
        return;
    if (stage_on_advance)
        stage_on_advance(stage_clock_us, stage_clock_us + us);
    stage_clock_us += us;
}

// Whole microseconds of one retrace, carrying the fraction so that long
// runs of fades keep the library's 70 Hz on average.
void advance_one_retrace()
{
    // A retrace is about 14285.34 us, so three in a row from a zero remainder move the clock by
    // 14285, 14285 and 14286.
    fade_clock_remainder += RETRACE_US;
    const auto whole = static_cast<std::int64_t>(fade_clock_remainder);
    fade_clock_remainder -= static_cast<double>(whole);
    advance(whole);
}

stage_event event(stage_event_kind kind)
{
    stage_event e{};
    e.kind = kind;
    e.at_us = stage_clock_us;
    return e;
}

void record(const stage_event &e)
{
    stage_trace.push_back(e);
    if (stage_on_event)
        stage_on_event(e);
}

// The library's fade with its timer running: each retrace shows the next
// step, c = retraces * speed / 2 of 64, and the target comes on the
// retrace after the last step. A fade out is noted with no start palette.
void fade(const RGB *from, const RGB *to, int speed, bool noted_from)
{
    stage_event e = event(stage_event_kind::fade);
    e.a = speed;
    e.palette = to;
    e.from = noted_from ? from : nullptr;
    record(e);

    // A copy, since each step overwrites stage_palette and from may point there.
    PALETTE source;
    std::memcpy(source, from, sizeof(PALETTE));
    advance_one_retrace();
    for (int k = 0;; ++k) {
        // Speed must be above 0 for c to reach 64. At speed 4, c runs 0, 2, up to 62: 32 steps, 33
        // retraces with the one before them.
        const int c = k * speed / 2;
        if (c >= 64)
            break;
        fade_interpolate(source, to, stage_palette, c, 0, PAL_SIZE - 1);
        advance_one_retrace();
    }
    std::memcpy(stage_palette, to, sizeof(PALETTE));
}

}  // namespace

bool virtual_stage_open()
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return false;
    // create_bitmap takes the depth in force, so this comes first.
    set_color_depth(8);
    screen = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    if (!screen)
        return false;
    virtual_stage_reset();
    return true;
}

void virtual_stage_close()
{
    destroy_bitmap(screen);
    screen = nullptr;
    allegro_exit();
}

film_opening open_film_on_stage(const char *path, datafile_report *report)
{
    if (!screen && !virtual_stage_open())
        return film_opening::no_library;
    draw_masked_rows_eight_at_a_time();
    const bool loaded = load_film_objects(path, report);
    // Ahead of the test, so that a refused file clears the password too.
    packfile_password(nullptr);
    if (!loaded)
        return film_opening::refused;
    return make_back_buffer() ? film_opening::opened : film_opening::out_of_memory;
}

void close_film_on_stage()
{
    release_film_objects();
    if (screen)
        virtual_stage_close();
}

void virtual_stage_reset()
{
    // The hooks and stage_frame_step_us keep their values through a reset.
    clear_to_color(screen, 0);
    stage_trace.clear();
    stage_clock_us = 0;
    presented_frames = 0;
    fade_clock_remainder = 0.0;
    std::memcpy(stage_palette, default_palette, sizeof(PALETTE));
}

void stage_rest(unsigned ms)
{
    stage_event e = event(stage_event_kind::rest);
    e.a = static_cast<int>(ms);
    record(e);
    // Widened before multiplying, as 32 bits would wrap beyond 4294967 ms.
    advance(std::int64_t{ms} * 1000);
}

void stage_frame_step()
{
    record(event(stage_event_kind::frame_step));
    advance(stage_frame_step_us);
}

void stage_play_cue(cue_name cue)
{
    stage_event e = event(stage_event_kind::cue);
    e.a = cue;
    record(e);
}

void stage_set_palette(const RGB *palette)
{
    stage_event e = event(stage_event_kind::set_palette);
    // Only the pointer is kept, so the palette must outlive the trace's readers.
    e.palette = palette;
    record(e);
    std::memcpy(stage_palette, palette, sizeof(PALETTE));
}

void stage_fade_from(const RGB *from, const RGB *to, int speed)
{
    fade(from, to, speed, true);
}

void stage_fade_out(int speed)
{
    PALETTE current;
    std::memcpy(current, stage_palette, sizeof(PALETTE));
    // The event gets no start palette, as current is gone once this returns.
    fade(current, black_palette, speed, false);
}

void stage_present(BITMAP *frame)
{
    blit(frame, screen, 0, 0, 0, 0, SCREEN_W_PX, SCREEN_H_PX);
    stage_event e = event(stage_event_kind::present);
    e.a = presented_frames++;
    record(e);
    if (stage_on_present)
        stage_on_present(e.a);
}

std::vector<std::int64_t> stage_scene_starts;

std::int64_t play_film_from_start(unsigned seed, std::int64_t frame_cost_us)
{
    virtual_stage_reset();
    begin_showing();
    stage_frame_step_us = frame_cost_us;
    std::srand(seed);
    // The scenes as play_film runs them, each one's start noted.
    stage_scene_starts.clear();
    // The table ends at the row whose play is null.
    for (const scene *s = FILM_SCENES; s->play; ++s) {
        stage_scene_starts.push_back(stage_clock_us);
        s->play();
    }
    return stage_clock_us;
}
