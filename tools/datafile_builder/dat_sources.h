// The film's objects as files the library's dat tool takes, so that a
// datafile can be rebuilt with it: sounds as WAV, pictures and palettes as
// PCX (dat cannot read PNG), and objects.txt naming each file with the dat
// type to add it as, in datafile order.
#pragma once

#include <string>

#include "datafile_writer.h"

// Makes `folder` if it is missing. `objects` are the film's objects by
// position; each bitmap is written with
// the palette of `palette_of(position)`. False, with `why`, on failure.
bool export_dat_sources(const std::string &folder, const datafile_object *objects, int count,
                        int (*palette_of)(int bitmap_position), std::string &why);

// "the sprite sheet" -> "sprite_sheet": a role as a file name.
std::string file_stem(const char *role);
