// The film's objects as files the library's dat tool takes, so that a
// datafile can be rebuilt with it: sounds as WAV, pictures and palettes as
// PCX (dat cannot read PNG), and objects.txt naming each file with the dat
// type to add it as, in datafile order.
#pragma once

#include <string>
#include <vector>

#include "datafile_writer.h"

struct named_bytes {
    std::string name;
    std::string bytes;
};

// The files' names and bytes, objects.txt last. `objects` are the film's
// objects by position; each bitmap is drawn in the palette of
// `palette_of(position)`. False, with `why`, on failure.
bool dat_source_files(const datafile_object *objects, int count, int (*palette_of)(int bitmap_position),
                      std::vector<named_bytes> &files, std::string &why);

// "the sprite sheet" -> "sprite_sheet": a role as a file name.
std::string file_stem(const char *role);
