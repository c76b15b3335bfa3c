#include "film_objects.h"

#include "resources/datafile_check.h"
#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"

BITMAP *back_buffer = nullptr;
DATAFILE *film_data = nullptr;
BITMAP *title_picture = nullptr;
BITMAP *sprite_sheet = nullptr;

bool load_film_objects(const char *path)
{
    film_data = load_film_datafile(path, datafile_password());
    if (!film_data)
        return false;
    title_picture = static_cast<BITMAP *>(film_data[DAT_TITLE_PICTURE].dat);
    sprite_sheet = static_cast<BITMAP *>(film_data[DAT_SHEET].dat);
    return true;
}

const RGB *film_palette_at(int position)
{
    return static_cast<const RGB *>(film_data[position].dat);
}

const SAMPLE *film_sample_at(int position)
{
    return static_cast<const SAMPLE *>(film_data[position].dat);
}
