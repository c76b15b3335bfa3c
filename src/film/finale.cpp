// The marker grows out of nothing to fill the screen; then the caption.

#include "resources/datafile_layout.h"
#include "film_objects.h"
#include "frames.h"
#include "pacing.h"
#include "quit_request.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

namespace {

constexpr int ZOOM_CENTRE_X = 320;
constexpr int ZOOM_CENTRE_Y = 180;
constexpr float FIRST_ZOOM_START = 0.01f;
constexpr float FIRST_ZOOM_END = 5.0f;
constexpr double FIRST_ZOOM_GROWTH = 80.0;
constexpr float SECOND_ZOOM_START = 5.0f;
constexpr float SECOND_ZOOM_END = 200.0f;
constexpr double SECOND_ZOOM_GROWTH = 20.0;

// Unlike every other frame: cleared to colour 0, the marker stretched
// opaque, and presented before its tick. Both offsets use half the width.
void zoom_frame(float s)
{
    step_begins();
    const int w = static_cast<int>(static_cast<double>(s) * CEL_MARKER.w);
    const int h = static_cast<int>(static_cast<double>(s) * CEL_MARKER.h);
    clear_to_color(back_buffer, 0);
    stretch_blit(sprite_sheet, back_buffer, CEL_MARKER.x, CEL_MARKER.y, CEL_MARKER.w, CEL_MARKER.h,
                 ZOOM_CENTRE_X - w / 2, ZOOM_CENTRE_Y - w / 2, w, h);
    present();
    film_tick();
}

// The scale grows in double precision and is stored back in single.
void zoom(float start, float end, double growth)
{
    for (float s = start; s < end; s = static_cast<float>(s + s / growth))
        zoom_frame(s);
}

}  // namespace

void play_finale()
{
    film_set_palette(film_palette());
    zoom(FIRST_ZOOM_START, FIRST_ZOOM_END, FIRST_ZOOM_GROWTH);
    sound_cue(DAT_SAMPLE_0, 255, 128, 1000);
    film_wait(1000);
    zoom(SECOND_ZOOM_START, SECOND_ZOOM_END, SECOND_ZOOM_GROWTH);
    film_fade_out(10);
    film_wait(1000);
    step_begins();
    clear_to_color(screen, 1);
    film_set_palette(film_palette());
    stamp(CEL_CAPTION, 350, 454);
}
