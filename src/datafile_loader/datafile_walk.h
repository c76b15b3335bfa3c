// The pieces of the datafile check: a bounded reader over the decoded
// file, and one check per kind of object. Only the check's own files
// include this.
//
// The library's packfile reader decodes the whole file into memory first,
// as load_datafile would read it (the same decryption, the same unpacking
// of the whole stream), and the library's own unpacker undoes an object's
// compression where it was compressed alone. The walk reads those bytes,
// and the loader is given exactly what the walk read.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "resources/datafile_layout.h"

// The smallest pictures the film draws from. A fuzzing build checks films
// at a smaller scale, so that inputs of a few kilobytes can be films; every
// rule is the same.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr int SHEET_NEEDS_W = 9, SHEET_NEEDS_H = 5;
constexpr int TITLE_NEEDS_W = 8, TITLE_NEEDS_H = 4;
#else
constexpr int SHEET_NEEDS_W = SHEET_MIN_WIDTH, SHEET_NEEDS_H = SHEET_MIN_HEIGHT;
constexpr int TITLE_NEEDS_W = TITLE_MIN_WIDTH, TITLE_NEEDS_H = TITLE_MIN_HEIGHT;
#endif

// Decoded bytes one check may read in all: far more than any film, and a
// bound on what a small file that unpacks to a great deal can cost.
constexpr std::int64_t MAX_WALKED_BYTES = std::int64_t{256} << 20;

// Memory the loader may allocate for one file. Small objects can ask for a
// lot (a glyph 65535 rows high holds no pixels but gets a row table), and
// a file that would exhaust memory must not get as far as the loader.
constexpr std::int64_t MAX_LOADED_BYTES = std::int64_t{1} << 30;

// Shared by every reader of one check.
struct walk_state {
    std::int64_t budget = MAX_WALKED_BYTES;  // decoded bytes still allowed
    std::int64_t memory = MAX_LOADED_BYTES;  // bytes the loader may still allocate
    bool delivered_short = false;  // a chunk holds fewer bytes than it declares
    bool over_budget = false;
};

// What is left of one chunk of the decoded file. `left` is what its header
// declares and is unbounded for the stream as a whole, whose length only
// its end tells; [at, end) is what the chunk really holds, which may be
// less. `cut` says the bytes stop at the walk's budget, not at the file's
// end. What is read is appended to `checked`, when there is one: the
// bytes the library's loader is given, every chunk stored unpacked.
struct chunk_reader {
    const unsigned char *at;
    const unsigned char *end;
    std::int64_t left;
    walk_state *walk;
    std::vector<unsigned char> *checked;
    bool cut = false;
};

constexpr std::int64_t UNBOUNDED = INT64_MAX;

// Whether the chunk has given everything it holds.
bool at_chunk_end(const chunk_reader &in);
void append_m32(std::vector<unsigned char> *bytes, std::uint32_t v);   // nothing for null
void rewrite_m32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t v);

// The file as the library's packfile reader gives it, under the packfile
// password in force: decrypted, and unpacked when it was packed whole. Up
// to MAX_WALKED_BYTES; `cut` says there was more. False when the library
// does not open it.
struct decoded_file {
    std::vector<unsigned char> bytes;
    bool cut = false;
};
struct datafile_snapshot;
// False when the library cannot open the snapshot as a packed file, with
// errno EDOM when its first bytes are not those of one under the password
// in force, or the system's reason (too many open files, no memory).
bool decode_snapshot(const datafile_snapshot &snapshot, decoded_file &file);

// A chunk compressed alone, unpacked by the library's unpacker from the
// packed bytes [from, end) as its chunk reader does: until it has `size`
// bytes or the packed bytes end. The packed bytes it used, or -1 when out
// of memory.
std::int64_t unpack_chunk(const unsigned char *from, const unsigned char *end, std::int64_t size,
                          std::vector<unsigned char> &into);

// Exact reads: false when `n` bytes are not left in the chunk by its
// header, or when it holds fewer (then walk->delivered_short is set).
bool read_bytes(chunk_reader &in, void *to, std::size_t n);
bool skip_bytes(chunk_reader &in, std::int64_t n);
// Counts what the loader will allocate for what is being read: false once
// the file needs more than MAX_LOADED_BYTES.
bool claim_memory(chunk_reader &in, std::int64_t bytes);
// What a bitmap of w by h takes at most, with its row table and a copy
// converted to the screen's depth.
std::int64_t bitmap_memory(std::int64_t w, std::int64_t h);
constexpr const char *TOO_MUCH_MEMORY = "would take more than 1 GB of memory to load";

// Big-endian, as pack_mget* read, and little-endian, as pack_iget* read.
bool read_m16(chunk_reader &in, std::uint32_t &v);
bool read_m32(chunk_reader &in, std::uint32_t &v);
bool read_i16(chunk_reader &in, std::uint32_t &v);
bool read_i32(chunk_reader &in, std::uint32_t &v);
bool read_u8(chunk_reader &in, std::uint32_t &v);

// One object's body, as far as a check of its kind is concerned. A check
// reads from the start of the chunk and may stop before its end; on a fault
// it says what is wrong in words that follow "object N, its role,".
struct object_notes {
    std::string about;  // for the listing: "bitmap, 640x480, 8-bit"
    std::string fault;  // why it is refused; empty while valid
};

// The film's own objects, at positions 0 to 11.
bool film_sample_is_valid(chunk_reader &in, object_notes &notes);
bool film_bitmap_is_valid(chunk_reader &in, int min_w, int min_h, object_notes &notes);
bool film_palette_is_valid(chunk_reader &in, object_notes &notes);

// Any object the library's loader reads by kind, as it reads it.
bool sample_is_valid(chunk_reader &in, object_notes &notes);
bool bitmap_is_valid(chunk_reader &in, const char *kind, object_notes &notes);
bool rle_sprite_is_valid(chunk_reader &in, object_notes &notes);
bool font_is_valid(chunk_reader &in, object_notes &notes);
bool midi_is_valid(chunk_reader &in, object_notes &notes);

// "the datafile type 'BMP '" style name of a type id, for messages.
std::string type_name(std::uint32_t type);
