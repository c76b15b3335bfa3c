#include <allegro.h>

#include "film/film_objects.h"
#include "shell.h"

namespace {

// Tried in this order; the first that sets 640 by 480 wins.
constexpr int DRIVER_CHAIN[] = {
#ifdef GFX_DIRECTX_ACCEL
    GFX_DIRECTX_ACCEL,
#endif
    GFX_AUTODETECT_FULLSCREEN,
    GFX_AUTODETECT,
};

}  // namespace

int init_video()
{
    set_color_depth(8);
    set_window_title(WINDOW_TITLE);
    set_display_switch_mode(SWITCH_PAUSE);

    // Made before any mode is set, as a memory bitmap of the depth above.
    if (!make_back_buffer()) {
        // The film cannot draw without it: a video failure like any other.
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "Not enough memory for the frame buffer");
        return 1;
    }

    for (int driver : DRIVER_CHAIN)
        if (set_gfx_mode(driver, SCREEN_W_PX, SCREEN_H_PX, 0, 0) == 0)
            return 0;
    return 1;
}
