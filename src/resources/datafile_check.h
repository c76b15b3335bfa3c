// The library's datafile loader trusts every size and count it reads and
// crashes on many damaged files. Everything it will read is therefore read
// first through the library's own packfile reader (which decrypts and
// decompresses) and walked in memory with bounds checks.
#pragma once

#include <allegro.h>

#include <cstddef>

// True when the decoded stream holds at least the film's twelve objects,
// of the kinds and sizes it needs, and nothing the loader could trip over.
bool film_datafile_bytes_are_sound(const unsigned char *bytes, std::size_t size);

// True when `name`, read under the packfile password in force, is sound.
bool film_datafile_is_sound(const char *name);

// load_datafile behind the check: null for a missing, unreadable, damaged
// or unsuitable file, as for one the library itself refuses.
DATAFILE *load_film_datafile(const char *name);
