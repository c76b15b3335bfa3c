// Writes a datafile the library loads, byte for byte the same on every run
// (unlike the library's dat tool, which pads palettes with stray bytes).
#pragma once

#include <allegro.h>

#include <vector>

struct datafile_object {
    int type;          // DAT_SAMPLE, DAT_BITMAP or DAT_PALETTE
    const void *data;  // SAMPLE *, BITMAP * (8-bit) or RGB[256]
};

// Whole-file compression only: objects are never compressed on their own.
// Writes under the packfile password in force. Returns false on failure,
// leaving nothing under `path`.
bool write_datafile(const char *path, const std::vector<datafile_object> &objects);
