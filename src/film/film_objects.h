// The four long-lived objects the film draws with. The shell makes them
// before the film and releases them after it; the film only reads them.
#pragma once

#include <allegro.h>

#include "resources/screen_size.h"

extern BITMAP *back_buffer;    // 640 by 480 memory bitmap every frame is composed in (owned)
extern DATAFILE *film_data;    // the loaded data.varo; owns every picture, palette and sample
extern BITMAP *title_picture;  // borrowed from film_data
extern BITMAP *sprite_sheet;   // borrowed from film_data

// Makes back_buffer at the colour depth in force; false when memory is short.
bool make_back_buffer();

// Sets the packfile password to the datafile password, loads `path` behind
// the datafile check and takes the title picture and the sheet out of it.
// Leaves the password set. False, with film_data null, when it is refused
// or cannot be loaded; the check's report goes to `report` if given.
struct datafile_report;
bool load_film_objects(const char *path, datafile_report *report = nullptr);

// The state a showing starts from, as a fresh process has it: no quit
// request, white_palette all black, back_buffer cleared to colour 0. For a
// second showing in the same process (tools and tests); the player's one
// showing starts from static storage, and a quit request raised during its
// set-up must stand.
void begin_showing();

// Unloads film_data, which takes the sheet and the title picture with it,
// then destroys back_buffer; every pointer above is null afterwards. The
// library stays up.
void release_film_objects();

const RGB *film_palette_at(int position);
const SAMPLE *film_sample_at(int position);
