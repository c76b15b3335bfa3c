#include "web_stage.h"

#include <emscripten.h>

#include <algorithm>
#include <string>
#include <vector>

#include "film/film_objects.h"
#include "film/quit_request.h"
#include "film/sound_cue.h"
#include "virtual_stage/library_mixer.h"
#include "virtual_stage/picture_sampler.h"
#include "virtual_stage/screen_colours.h"
#include "virtual_stage/virtual_stage.h"

// The page's side (page.js): the display's next instant on the film's clock,
// after the next animation frame; a picture for the canvas; a cue for Web Audio.
EM_ASYNC_JS(double, page_next_instant_us, (), { return await Module.varoPage.nextInstant(); });
EM_JS(void, page_show_picture, (const void *rgba, int width, int height),
      { Module.varoPage.showPicture(rgba, width, height); });
EM_JS(void, page_begin_cue, (int cue, int frames), { Module.varoPage.beginCue(cue, frames); });
EM_JS(void, page_cue_piece, (int cue, int at, const float *left, const float *right, int count),
      { Module.varoPage.cuePiece(cue, at, left, right, count); });
EM_JS(void, page_play_cue, (int cue, double at_us), { Module.varoPage.playCue(cue, at_us); });

namespace {

// What each display instant was, by the number of the picture it was asked
// for: the sampler asks again for a picture it has not taken yet.
std::int64_t asked_picture = -1;
std::int64_t asked_instant = 0;

// The screen's pixels under a palette, as the canvas takes them: red, green,
// blue and opaque alpha, one byte each.
std::vector<std::uint32_t> canvas_pixels(SCREEN_W_PX * SCREEN_H_PX);

constexpr std::int64_t CUE_PIECE_FRAMES = 8192;
// Web Audio adds cues up in floating point, where 1.0 is full scale.
constexpr float FULL_SCALE = MIX_SCALE * 32768.0f;

// Each cue is mixed once and kept by the page, under its row of SOUND_CUES.
bool cue_is_kept[CUE_COUNT] = {};

std::int64_t display_instant(std::int64_t picture)
{
    if (picture != asked_picture) {
        asked_picture = picture;
        asked_instant = static_cast<std::int64_t>(page_next_instant_us());
    }
    // Esc, or the Stop control, ends the showing at the frame it was given in.
    step_begins();
    return asked_instant;
}

bool picture_to_canvas(const BITMAP *picture, const RGB *palette, std::int64_t, bool repeat, std::string &)
{
    if (repeat)
        return true;
    unsigned char colours[256 * 3];
    widen_palette(palette, colours);
    std::uint32_t rgba[256];
    for (int i = 0; i < 256; ++i)
        rgba[i] = colours[i * 3] | colours[i * 3 + 1] << 8 | colours[i * 3 + 2] << 16 | 0xFFu << 24;
    std::uint32_t *out = canvas_pixels.data();
    for (int y = 0; y < picture->h; ++y) {
        const unsigned char *line = picture->line[y];
        for (int x = 0; x < picture->w; ++x)
            *out++ = rgba[line[x]];
    }
    page_show_picture(canvas_pixels.data(), picture->w, picture->h);
    return true;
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
    if (e.kind == stage_event_kind::cue && keep_cue(static_cast<cue_name>(e.a)))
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

void follow_showing_in_page()
{
    asked_picture = -1;
    begin_pictures({0, NO_END_YET, 0, display_instant}, picture_to_canvas);
    stage_on_advance = sample_stretch;
    stage_on_event = cue_to_page;
}

void stop_following()
{
    stage_on_advance = nullptr;
    stage_on_event = nullptr;
}

void show_screen_now()
{
    std::string unused;
    picture_to_canvas(screen, stage_palette, 0, false, unused);
}
