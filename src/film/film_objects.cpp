#include "film_objects.h"

BITMAP *back_buffer = nullptr;
DATAFILE *film_data = nullptr;
BITMAP *title_picture = nullptr;
BITMAP *sprite_sheet = nullptr;

const RGB *film_palette_at(int position)
{
    return static_cast<const RGB *>(film_data[position].dat);
}

const SAMPLE *film_sample_at(int position)
{
    return static_cast<const SAMPLE *>(film_data[position].dat);
}
