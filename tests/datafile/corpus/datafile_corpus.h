// Damaged and unusual variants of a good data.varo, for the tests that show
// the player refuses every file it cannot play and plays every file it can.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

using byte_string = std::vector<unsigned char>;

struct corpus_file {
    std::string name;   // also the file name, without ".varo"
    byte_string bytes;  // exactly as stored on disk
    bool plays;         // false: the player must take the load-failure path
};

// Builds the variants from the good datafile `good_path`, written under
// `password` like the variants (apart from the one under another password).
// Needs the library started (SYSTEM_NONE is enough) with colour depth 8.
// Leaves `password` in force. Empty on failure.
std::vector<corpus_file> make_datafile_corpus(const char *good_path, const char *password);

// The decoded stream of a datafile: what the loader reads after the
// packfile layer has decrypted and unpacked it. Empty when unreadable.
byte_string decoded_stream(const char *path);

// A datafile on disk whose decoded stream is `stream`, written under the
// packfile password in force, packed or (F_WRITE_NOPACK) only encrypted.
byte_string packed_file(const byte_string &stream, const char *mode = F_WRITE_PACKED);

// `stream` with one more object after the last: plain data of `size` bytes.
byte_string with_extra_data_object(const byte_string &stream, std::size_t size);

// Writes `bytes` to `path`; false on failure.
bool write_bytes(const std::string &path, const byte_string &bytes);
