// Writes a datafile the library loads, byte for byte the same on every run
// (unlike the library's dat tool, which pads palettes with stray bytes).
//
// The file is made whole in memory, then written: the library's own
// datafile writing opens a temporary file for every object and crashes when
// a write to it fails, so it never writes to a disk here.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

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

// The file's bytes under `password` (null or empty for none), as the
// library would write them after packfile_password(password). Empty when
// memory runs out.
std::string datafile_bytes(const std::vector<datafile_object> &objects, const char *password,
                           datafile_packing packing = datafile_packing::whole_file);
