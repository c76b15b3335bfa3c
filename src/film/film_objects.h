// The four long-lived objects the film draws with. The shell makes them
// before the film and releases them after it; the film only reads them.
#pragma once

#include <allegro.h>

#include "resources/screen_size.h"

extern BITMAP *back_buffer;    // 640 by 480 memory bitmap every frame is composed in (owned)
extern DATAFILE *film_data;    // the loaded data.varo; owns every picture, palette and sample
extern BITMAP *title_picture;  // borrowed from film_data
extern BITMAP *sprite_sheet;   // borrowed from film_data

// Sets the packfile password to the datafile password, loads `path` behind
// the datafile check and takes the title picture and the sheet out of it.
// Leaves the password set. False, with film_data null, when it is refused.
bool load_film_objects(const char *path);

const RGB *film_palette_at(int position);
const SAMPLE *film_sample_at(int position);
