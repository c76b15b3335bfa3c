// The marker grows out of nothing to fill the screen; then the caption.

#include "resources/screen_size.h"
#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

namespace {

constexpr int ZOOM_CENTRE_X = SCREEN_W_PX / 2;
constexpr int ZOOM_CENTRE_Y = 180;
constexpr float FIRST_ZOOM_START = 0.01f;
constexpr float FIRST_ZOOM_END = 5.0f;
constexpr double FIRST_ZOOM_GROWTH = 80.0;
constexpr float SECOND_ZOOM_START = 5.0f;
constexpr float SECOND_ZOOM_END = 200.0f;
constexpr double SECOND_ZOOM_GROWTH = 20.0;
constexpr int CAPTION_X = 350;
constexpr int CAPTION_Y = 454;

// The scale grows in double precision and is stored back in single.
void zoom(float start, float end, double growth)
{
    for (float s = start; s < end; s = static_cast<float>(s + s / growth))
        zoom_frame(CEL_MARKER, ZOOM_CENTRE_X, ZOOM_CENTRE_Y, s);
}

}  // namespace

void play_finale()
{
    film_set_palette(film_palette());
    zoom(FIRST_ZOOM_START, FIRST_ZOOM_END, FIRST_ZOOM_GROWTH);
    sound_cue(MARKER_CHIMES);
    film_wait(1000);
    zoom(SECOND_ZOOM_START, SECOND_ZOOM_END, SECOND_ZOOM_GROWTH);
    film_fade_out(FADE_200_MS);
    film_wait(1000);
    clear_screen(BACKGROUND_COLOUR);
    film_set_palette(film_palette());
    stamp(CEL_CAPTION, CAPTION_X, CAPTION_Y);
}
