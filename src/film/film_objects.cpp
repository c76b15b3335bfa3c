/*
 * Makes, loads and frees the globals that the drawing code reads. The title picture and the sheet
 * point into film_data's objects, so they are valid only while it stays loaded; the back buffer is
 * created and destroyed separately.
 */
#include "film_objects.h"

#include <cstring>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"
#include "frames.h"
#include "quit_request.h"
#include "transitions.h"

BITMAP *back_buffer = nullptr;
DATAFILE *film_data = nullptr;
BITMAP *title_picture = nullptr;
BITMAP *sprite_sheet = nullptr;

bool make_back_buffer()
{
    back_buffer = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    return back_buffer != nullptr;
}

bool load_film_objects(const char *path, datafile_report *report)
{
    film_data = load_film_datafile(path, datafile_password(), report);
    if (!film_data)
        return false;
    title_picture = static_cast<BITMAP *>(film_data[DAT_TITLE_PICTURE].dat);
    sprite_sheet = static_cast<BITMAP *>(film_data[DAT_SHEET].dat);
    return true;
}

void begin_showing()
{
    withdraw_quit_request();
    // PALETTE is an array type, so this size covers the whole table, not a pointer.
    std::memset(white_palette, 0, sizeof(PALETTE));
    clear_to_color(back_buffer, MASK_COLOUR);
}

void release_film_objects()
{
    // Frees both borrowed bitmaps too, so they are only nulled below; destroying them would free
    // them twice.
    unload_datafile(film_data);
    film_data = nullptr;
    title_picture = nullptr;
    sprite_sheet = nullptr;
    destroy_bitmap(back_buffer);
    back_buffer = nullptr;
}

const RGB *film_palette_at(int position)
{
    return static_cast<const RGB *>(film_data[position].dat);
}

const SAMPLE *film_sample_at(int position)
{
    return static_cast<const SAMPLE *>(film_data[position].dat);
}
