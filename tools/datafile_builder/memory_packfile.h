// A PACKFILE that writes into a string, so that the library's own writers
// (its number layouts, its compressor, save_pcx_pf) make bytes in memory
// and nothing reaches a disk until the file is whole.
#pragma once

#include <allegro.h>

#include <string>

struct memory_file {
    std::string bytes;
    bool out_of_memory = false;   // a write was lost: pack_ferror says so too
};

// Writes go to the end of `into`, which must outlive the PACKFILE; it
// cannot be read or sought. Close it with pack_fclose.
PACKFILE *open_memory_packfile(memory_file &into);
