/*
 * Sets and fades the display's palette through the stage, with step_begins run ahead of each stage
 * call. The fades to and from white read white_palette, so fill_white_palette must have run before
 * them.
 */
#include "transitions.h"

#include "resources/datafile_layout.h"
#include "film_objects.h"
#include "frames.h"
#include "pacing.h"
#include "quit_request.h"
#include "stage.h"

PALETTE white_palette;

namespace {
constexpr fade_speed FLASH_IN_SPEED = FADE_71_MS;
constexpr int FLASH_HOLD = 100;
constexpr fade_speed FLASH_OUT_SPEED = FADE_200_MS;
// Allegro's palette components run from 0 to 63, not to 255.
constexpr unsigned char FULL_INTENSITY = 63;
}

const RGB *film_palette()
{
    return film_palette_at(DAT_FILM_PALETTE);
}

const RGB *title_palette()
{
    return film_palette_at(DAT_TITLE_PALETTE);
}

void fill_white_palette()
{
    // The filler bytes are left as they are.
    for (RGB &entry : white_palette) {
        entry.r = FULL_INTENSITY;
        entry.g = FULL_INTENSITY;
        entry.b = FULL_INTENSITY;
    }
}

void film_set_palette(const RGB *palette)
{
    step_begins();
    stage_set_palette(palette);
}

void film_fade_in(fade_speed speed)
{
    step_begins();
    // Starts at black whatever palette is in force, so a picture still lit would jump to black
    // first.
    stage_fade_from(black_palette, film_palette(), speed);
}

void film_fade_out(fade_speed speed)
{
    step_begins();
    stage_fade_out(speed);
}

void fade_to_white(fade_speed speed)
{
    step_begins();
    stage_fade_from(film_palette(), white_palette, speed);
}

void fade_back_from_white(fade_speed speed)
{
    step_begins();
    stage_fade_from(white_palette, film_palette(), speed);
}

void white_flash(void (*compose_next)())
{
    fade_to_white(FLASH_IN_SPEED);
    film_wait(FLASH_HOLD);
    // The new pixels must go up while every colour is white; once the fade back starts, the swap
    // would show.
    compose_next();
    present();
    fade_back_from_white(FLASH_OUT_SPEED);
}
