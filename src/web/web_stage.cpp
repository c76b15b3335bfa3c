#include "web_stage.h"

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

// The page's side (page.js): the display's next instant on the film's clock,
// after the next animation frame; a picture for the canvas; a cue for Web Audio.
EM_ASYNC_JS(double, page_next_instant_us, (), { return await Module.varoPage.nextInstant(); });
EM_JS(void, page_show_picture, (const void *rgba, int width, int height, double from_us),
      { Module.varoPage.showPicture(rgba, width, height, from_us); });
EM_JS(void, page_begin_cue, (int cue, int frames), { Module.varoPage.beginCue(cue, frames); });
EM_JS(void, page_cue_piece, (int cue, int at, const float *left, const float *right, int count),
      { Module.varoPage.cuePiece(cue, at, left, right, count); });
EM_JS(void, page_play_cue, (int cue, double at_us), { Module.varoPage.playCue(cue, at_us); });

namespace {

std::int64_t lookahead_us = 0;
std::int64_t showing_from_us = 0;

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

// Each cue is mixed once and kept by the page, under its row of SOUND_CUES.
bool cue_is_kept[CUE_COUNT] = {};

void pixels_to_canvas(const unsigned char *pixels, const RGB *palette, std::int64_t from_us)
{
    unsigned char colours[256 * 3];
    widen_palette(palette, colours);
    std::uint32_t rgba[256];
    for (int i = 0; i < 256; ++i)
        rgba[i] = colours[i * 3] | colours[i * 3 + 1] << 8 | colours[i * 3 + 2] << 16 | 0xFFu << 24;
    std::uint32_t *out = canvas_pixels.data();
    for (int y = 0; y < SCREEN_H_PX; ++y) {
        const unsigned char *line = pixels + static_cast<std::ptrdiff_t>(SCREEN_W_PX) * y;
        for (int x = 0; x < SCREEN_W_PX; ++x)
            *out++ = rgba[line[x]];
    }
    page_show_picture(canvas_pixels.data(), SCREEN_W_PX, SCREEN_H_PX, static_cast<double>(from_us));
}

void next_display_instant()
{
    display_instant = static_cast<std::int64_t>(page_next_instant_us());
    instant_known = true;
    instant_shown = false;
    // Esc, or the Stop control, ends the showing at the frame it was given in.
    step_begins();
}

void show_display_instant()
{
    if (bring_shown_picture_to(display_instant))
        pixels_to_canvas(shown_pixels(), shown_palette(), shown_picture_from_us());
    instant_shown = true;
}

// The screen and palette hold for [from_us, to_us): kept, and the display
// followed until the film is no more than the lookahead ahead of it.
void follow_stretch(std::int64_t from_us, std::int64_t to_us)
{
    if (to_us <= showing_from_us)
        return;
    keep_picture_from(std::max(from_us, showing_from_us), screen, stage_palette);
    for (;;) {
        if (instant_known && !instant_shown && to_us > display_instant)
            show_display_instant();
        if (instant_known && (!instant_shown || to_us <= display_instant + lookahead_us))
            return;
        next_display_instant();
    }
}

// Whether the page keeps the cue, mixing it the first time; false for a
// voice too slow to move, which the library's mixer keeps silent too.
bool keep_cue(cue_name cue)
{
    if (cue_is_kept[cue])
        return true;
    const cue_row &row = SOUND_CUES[cue];
    const SAMPLE *sample = film_sample_at(row.sample);
    const std::int64_t frames = voice_frames(sample, row.frequency);
    if (frames == INT64_MAX)
        return false;
    cue_is_kept[cue] = true;
    // Mixed a piece at a time into the page's buffer, so that no cue, however
    // slowly it plays, needs memory of its length here.
    page_begin_cue(cue, static_cast<int>(frames));
    std::vector<std::int32_t> mixed(CUE_PIECE_FRAMES * 2);
    std::vector<float> left(CUE_PIECE_FRAMES), right(CUE_PIECE_FRAMES);
    for (std::int64_t at = 0; at < frames; at += CUE_PIECE_FRAMES) {
        const std::int64_t count = std::min<std::int64_t>(CUE_PIECE_FRAMES, frames - at);
        std::fill(mixed.begin(), mixed.end(), 0);
        mix_voice(sample, row.volume, row.pan, row.frequency, at, count, mixed.data());
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            left[i] = static_cast<float>(mixed[i * 2]) / FULL_SCALE;
            right[i] = static_cast<float>(mixed[i * 2 + 1]) / FULL_SCALE;
        }
        page_cue_piece(cue, static_cast<int>(at), left.data(), right.data(), static_cast<int>(count));
    }
    return true;
}

void cue_to_page(const stage_event &e)
{
    if (e.kind == stage_event_kind::cue && e.at_us >= showing_from_us && keep_cue(static_cast<cue_name>(e.a)))
        page_play_cue(e.a, static_cast<double>(e.at_us));
}

}  // namespace

bool keep_cue_of_row(int row)
{
    if (row < 0 || row >= CUE_COUNT)
        return false;
    keep_cue(static_cast<cue_name>(row));
    return true;
}

void follow_showing_in_page(std::int64_t lookahead, std::int64_t from_us)
{
    lookahead_us = std::max<std::int64_t>(0, lookahead);
    showing_from_us = std::max<std::int64_t>(0, from_us);
    instant_known = instant_shown = false;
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
        next_display_instant();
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
