#include "showing_in_page.h"

#include <emscripten.h>

#include <algorithm>
#include <vector>

#include "film/film_objects.h"
#include "film/quit_request.h"
#include "film/sound_cue.h"
#include "pictures_ahead.h"
#include "virtual_stage/library_mixer.h"
#include "virtual_stage/screen_colours.h"
#include "virtual_stage/virtual_stage.h"

// The page's side: the display's next instant on the film's clock, after
// the next animation frame (its clock held, not started, while `holding`;
// page_clock.js); a picture for the canvas (page_pictures.js); a cue for
// Web Audio (page_sound.js).
EM_ASYNC_JS(double, page_next_instant_us, (bool holding), { return await Module.varoPage.nextInstant(holding); });
EM_JS(void, page_show_picture, (const void *rgba, int width, int height, int from_row, int to_row, double from_us),
      { Module.varoPage.showPicture(rgba, width, height, from_row, to_row, from_us); });
EM_JS(void, page_begin_cue, (int cue, int frames), { Module.varoPage.beginCue(cue, frames); });
EM_JS(void, page_cue_piece, (int cue, int at, const float *left, const float *right, int count),
      { Module.varoPage.cuePiece(cue, at, left, right, count); });
EM_JS(void, page_play_cue, (int cue, double at_us), { Module.varoPage.playCue(cue, at_us); });

namespace {

// The display starts a little behind the film's first moment (page_clock.js)
// and the film keeps ahead of it: a cue reaches Web Audio as long before its
// moment as the film is ahead, less a frame. Where it computes faster than
// it plays, it goes on ahead, a slice of each animation frame at a time, up
// to the most (in time and in the memory the pictures kept take), so that
// the stretches that cost more than real time to compute on a slow or busy
// machine spend what it gained before them.
constexpr std::int64_t MOST_AHEAD_US = 10000000;
constexpr std::size_t MOST_AHEAD_BYTES = std::size_t{64} << 20;
constexpr double AHEAD_SLICE_MS = 5;
// Less than this far ahead, the film takes longer slices, still short of
// one display frame: a machine that needs them is slow. Short slices keep
// the frames coming where busy cores take the page's thread away in the
// middle of one.
constexpr std::int64_t SHORT_AHEAD_US = 3000000;
constexpr double SHORT_AHEAD_SLICE_MS = 10;
double frame_began_ms = 0;
std::int64_t showing_from_us = 0;
// Where the film falls behind the display (a machine too busy to compute
// it in real time), an animation frame waits this long at most for it: then
// the latest picture it has made goes to the canvas, and the film goes on in
// the next frame. The picture trails the clock for a while rather than
// stand still; the stepped clock of the tests always waits.
constexpr double BEHIND_SLICE_MS = 8;
bool waits_for_film = true;

// The showing's clock starts once the film is this far past its first
// picture (shown at once), or once that has waited the longest: on
// a slow machine the title's reveal, a second of film with every pixel new
// at each step, costs more than its time, and computed before the clock
// runs it costs the showing nothing. Meanwhile the film runs in slices, so
// that Esc or Stop and the page's own work still come within a frame.
constexpr std::int64_t START_AHEAD_US = 2500000;
constexpr double START_WAIT_MOST_MS = 1500;
constexpr double HOLD_SLICE_MS = 15;
bool clock_started = false;
double hold_began_ms = 0;

// The display's latest instant, and whether its picture is on the canvas yet:
// it goes there once the film has run past that instant.
bool instant_known = false;
bool instant_shown = false;
std::int64_t display_instant = 0;

// The screen's pixels under a palette, as the canvas takes them: red, green,
// blue and opaque alpha, one byte each.
std::vector<std::uint32_t> canvas_pixels(SCREEN_W_PX * SCREEN_H_PX);

constexpr std::int64_t CUE_PIECE_FRAMES = 8192;
// Web Audio adds cues up in floating point, where 1.0 is full scale.
constexpr float FULL_SCALE = MIX_SCALE * 32768.0f;

// Each cue is mixed once, a piece at a time, and kept by the page under its
// row of SOUND_CUES: how many of its sample frames the page has so far.
bool cue_is_begun[CUE_COUNT] = {};
std::int64_t cue_frames_given[CUE_COUNT] = {};

// Rows [from_row, to_row) of the picture, the rest as the canvas has it.
void pixels_to_canvas(const unsigned char *pixels, const RGB *palette, std::int64_t from_us, int from_row = 0,
                      int to_row = SCREEN_H_PX)
{
    unsigned char colours[256 * 3];
    widen_palette(palette, colours);
    std::uint32_t rgba[256];
    for (int i = 0; i < 256; ++i)
        rgba[i] = colours[i * 3] | colours[i * 3 + 1] << 8 | colours[i * 3 + 2] << 16 | 0xFFu << 24;
    std::uint32_t *out = canvas_pixels.data() + std::ptrdiff_t{SCREEN_W_PX} * from_row;
    for (int y = from_row; y < to_row; ++y) {
        const unsigned char *line = pixels + static_cast<std::ptrdiff_t>(SCREEN_W_PX) * y;
        for (int x = 0; x < SCREEN_W_PX; ++x)
            *out++ = rgba[line[x]];
    }
    page_show_picture(canvas_pixels.data(), SCREEN_W_PX, SCREEN_H_PX, from_row, to_row, static_cast<double>(from_us));
}

void next_display_instant(bool holding)
{
    if (!holding && !clock_started)
        clock_started = true;
    display_instant = static_cast<std::int64_t>(page_next_instant_us(holding));
    frame_began_ms = emscripten_get_now();
    instant_known = true;
    instant_shown = false;
    // Esc, or the Stop control, ends the showing at the frame it was given in.
    step_begins();
}

// The picture in force at at_us, on the canvas.
void show_instant(std::int64_t at_us)
{
    // Only the rows that changed, on a slow machine a good part of a frame's
    // work: a sprite's few dozen rows, where a new palette changes them all.
    if (bring_shown_picture_to(at_us)) {
        int from_row = 0, to_row = 0;
        bool new_palette = false;
        take_shown_changes(&from_row, &to_row, &new_palette);
        if (new_palette) {
            from_row = 0;
            to_row = SCREEN_H_PX;
        }
        pixels_to_canvas(shown_pixels(), shown_palette(), shown_picture_from_us(), from_row, to_row);
    }
    instant_shown = true;
}

void show_display_instant()
{
    show_instant(display_instant);
}

// Whether this animation frame has waited long enough for a film that is
// behind the display.
bool waited_enough()
{
    return !waits_for_film && emscripten_get_now() - frame_began_ms >= BEHIND_SLICE_MS;
}

// Whether the showing's clock waits on for the film, its time at to_us.
bool holds_clock(std::int64_t to_us)
{
    return !clock_started && to_us - showing_from_us < START_AHEAD_US &&
           pictures_ahead_bytes() < MOST_AHEAD_BYTES && emscripten_get_now() - hold_began_ms < START_WAIT_MOST_MS;
}

// Whether the film, its time at to_us, goes on in this animation frame,
// once it has passed the display's instant.
bool runs_on(std::int64_t to_us)
{
    const double in_frame_ms = emscripten_get_now() - frame_began_ms;
    if (!clock_started)
        return holds_clock(to_us) && in_frame_ms < HOLD_SLICE_MS;
    const std::int64_t ahead = to_us - display_instant;
    if (ahead > MOST_AHEAD_US || pictures_ahead_bytes() >= MOST_AHEAD_BYTES)
        return false;
    if (ahead <= 0 && !waits_for_film)
        return in_frame_ms < BEHIND_SLICE_MS;
    return in_frame_ms < (ahead < SHORT_AHEAD_US ? SHORT_AHEAD_SLICE_MS : AHEAD_SLICE_MS);
}

// The screen and palette hold for [from_us, to_us): kept, and the display
// followed while the film is as far ahead of it as it may be.
void follow_stretch(std::int64_t from_us, std::int64_t to_us)
{
    if (to_us <= showing_from_us)
        return;
    keep_picture_from(std::max(from_us, showing_from_us), screen, stage_palette);
    if (!instant_known)
        hold_began_ms = emscripten_get_now();   // the first picture, about to be shown
    for (;;) {
        if (instant_known && !instant_shown) {
            if (to_us > display_instant)
                show_display_instant();
            else if (waited_enough())
                show_instant(from_us);
        }
        if (instant_known && (!instant_shown || runs_on(to_us)))
            return;
        next_display_instant(holds_clock(to_us));
    }
}

// Mixes the cue's next piece into the page's buffer (the first piece begins
// it there); false once the page has the whole cue, or for a voice too slow
// to move, which the library's mixer keeps silent too. A piece at a time, so
// that no cue, however slowly it plays, needs memory of its length here, and
// the page can mix in slices between its other work.
bool give_cue_piece(cue_name cue)
{
    const cue_row &row = SOUND_CUES[cue];
    const SAMPLE *sample = film_sample_at(row.sample);
    const std::int64_t frames = voice_frames(sample, row.frequency);
    if (frames == INT64_MAX)
        return false;
    if (!cue_is_begun[cue]) {
        page_begin_cue(cue, static_cast<int>(frames));
        cue_is_begun[cue] = true;
    }
    const std::int64_t at = cue_frames_given[cue];
    if (at >= frames)
        return false;
    const std::int64_t count = std::min<std::int64_t>(CUE_PIECE_FRAMES, frames - at);
    static std::vector<std::int32_t> mixed(CUE_PIECE_FRAMES * 2);
    static std::vector<float> left(CUE_PIECE_FRAMES), right(CUE_PIECE_FRAMES);
    std::fill(mixed.begin(), mixed.end(), 0);
    mix_voice(sample, row.volume, row.pan, row.frequency, at, count, mixed.data());
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        left[i] = static_cast<float>(mixed[i * 2]) / FULL_SCALE;
        right[i] = static_cast<float>(mixed[i * 2 + 1]) / FULL_SCALE;
    }
    page_cue_piece(cue, static_cast<int>(at), left.data(), right.data(), static_cast<int>(count));
    cue_frames_given[cue] = at + count;
    return at + count < frames;
}

// Whether the page keeps the cue, mixing what it lacks of it first.
bool keep_cue(cue_name cue)
{
    while (give_cue_piece(cue)) {
    }
    return cue_is_begun[cue];
}

void cue_to_page(const stage_event &e)
{
    if (e.kind == stage_event_kind::cue && e.at_us >= showing_from_us && keep_cue(static_cast<cue_name>(e.a)))
        page_play_cue(e.a, static_cast<double>(e.at_us));
}

}  // namespace

bool mix_cues_for(double slice_ms)
{
    const double until = emscripten_get_now() + slice_ms;
    for (int cue = 0; cue < CUE_COUNT; ++cue)
        while (give_cue_piece(static_cast<cue_name>(cue)))
            if (emscripten_get_now() >= until)
                return false;
    return true;
}

void follow_showing_in_page(std::int64_t from_us, bool stepped)
{
    waits_for_film = stepped;
    showing_from_us = std::max<std::int64_t>(0, from_us);
    instant_known = instant_shown = false;
    clock_started = false;
    forget_pictures_ahead();
    stage_on_advance = follow_stretch;
    stage_on_event = cue_to_page;
}

void finish_showing_in_page(std::int64_t end_us)
{
    for (;;) {
        if (instant_known && !instant_shown) {
            if (display_instant >= end_us)
                break;
            show_display_instant();
        }
        next_display_instant(false);
    }
    // With what the film drew after its last stretch of time: the caption.
    show_screen_now();
}

void stop_following()
{
    stage_on_advance = nullptr;
    stage_on_event = nullptr;
    forget_pictures_ahead();
}

void show_screen_now()
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(SCREEN_W_PX) * SCREEN_H_PX);
    for (int y = 0; y < SCREEN_H_PX; ++y)
        std::copy(screen->line[y], screen->line[y] + SCREEN_W_PX, pixels.begin() + std::ptrdiff_t{SCREEN_W_PX} * y);
    pixels_to_canvas(pixels.data(), stage_palette, stage_clock_us);
}
