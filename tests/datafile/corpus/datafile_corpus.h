// Damaged and unusual variants of a good data.varo, for the tests that show
// the player refuses every file it cannot play and plays every file it can.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

#include "object_bodies.h"

struct corpus_file {
    std::string name;   // also the file name, without ".varo"
    byte_string bytes;  // exactly as stored on disk
    bool plays;         // false: the player must take the load-failure path
    // Refused files: where the reason must say the fault lies ("object 8",
    // "the datafile's header" or "the file").
    std::string where;
};

// Builds the variants from the good datafile `good_path`, written under
// `password` like the variants (apart from the one under another password).
// Needs the library started (SYSTEM_NONE is enough) with colour depth 8.
// Leaves `password` in force. Empty on failure.
std::vector<corpus_file> make_datafile_corpus(const char *good_path, const char *password);

// A datafile on disk whose decoded stream is `stream`, written under the
// packfile password in force, packed or (F_WRITE_NOPACK) only encrypted.
byte_string packed_file(const byte_string &stream, const char *mode = F_WRITE_PACKED);

// `stream` with one more object after the last: plain data of `size` bytes.
byte_string with_extra_data_object(const byte_string &stream, std::size_t size);

// Writes `bytes` to `path`; false on failure.
bool write_bytes(const std::string &path, const byte_string &bytes);

// Whether `reason` names `where`: "object 1" is not named by "object 12".
bool names_place(const std::string &reason, const std::string &where);
