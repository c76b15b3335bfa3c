// Writes a datafile the library loads, byte for byte the same on every run
// (unlike the library's dat tool, which pads palettes with stray bytes).
#pragma once

#include <allegro.h>

#include <vector>

#include <cstddef>

struct datafile_object {
    int type;              // any datafile type
    const void *data;      // SAMPLE *, BITMAP * (8-bit) or RGB[256] for those types; else the body as stored
    std::size_t size = 0;  // bytes of a body given as stored
    bool stored = false;   // `data` is the body as stored, whatever the type
};

enum class datafile_packing {
    whole_file,   // the whole stream compressed, as the library's dat tool does with -c2
    each_object,  // each object's chunk compressed on its own, as dat does with -c1
};

// Writes under the packfile password in force. Returns false on failure,
// leaving nothing under `path`.
bool write_datafile(const char *path, const std::vector<datafile_object> &objects,
                    datafile_packing packing = datafile_packing::whole_file);
