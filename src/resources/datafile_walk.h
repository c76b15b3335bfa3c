// The pieces of the datafile check: a bounded reader over the library's own
// packfile reader, and one check per kind of object. Only the check's own
// files include this.
//
// Everything is read through the library's packfile layer, exactly as
// load_datafile reads it: the same decryption, the same unpacking of the
// whole stream, and each object's chunk opened with pack_fopen_chunk, which
// undoes per-object compression. The walk therefore sees the very bytes the
// loader will see, and reads them in a single pass, never holding more than
// a small buffer.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "datafile_layout.h"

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
    bool delivered_short = false;  // the library gave fewer bytes than a chunk declares
    bool over_budget = false;
};

struct datafile_snapshot;

// What the walk reads, written out again for the loader with every chunk
// stored unpacked: the loader then reads the very bytes that were checked,
// and unpacks nothing itself. (The library's unpacker starts from a window
// it leaves partly uninitialised, so a damaged chunk need not unpack twice
// to the same bytes.)
struct stream_copy {
    datafile_snapshot *file;
    std::vector<unsigned char> pending;   // not yet written to the file
    std::int64_t written = 0;             // already in the file
    bool failed = false;
};

void copy_bytes(stream_copy *copy, const void *bytes, std::size_t n);   // nothing for a null copy
void copy_m32(stream_copy *copy, std::uint32_t v);
std::int64_t copy_position(const stream_copy &copy);
void rewrite_m32(stream_copy &copy, std::int64_t at, std::uint32_t v);
// Writes what is pending and seals the file.
bool finish_copy(stream_copy &copy, std::string &why);

// What is left of one chunk. `left` is what its header declares and is
// unbounded for the stream as a whole, whose length only the end tells.
struct chunk_reader {
    PACKFILE *f;
    std::int64_t left;
    walk_state *walk;
    stream_copy *copy;   // where what is read is copied to, or null
};

constexpr std::int64_t UNBOUNDED = INT64_MAX;

// Exact reads: false when `n` bytes are not left in the chunk, or when the
// library delivers fewer (then walk->delivered_short is set).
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
    std::string fault;  // why it is refused; empty while sound
};

// The film's own objects, at positions 0 to 11.
bool film_sample_is_sound(chunk_reader &in, object_notes &notes);
bool film_bitmap_is_sound(chunk_reader &in, int min_w, int min_h, object_notes &notes);
bool film_palette_is_sound(chunk_reader &in, object_notes &notes);

// Any object the library's loader reads by kind, as it reads it.
bool sample_is_sound(chunk_reader &in, object_notes &notes);
bool bitmap_is_sound(chunk_reader &in, const char *kind, object_notes &notes);
bool rle_sprite_is_sound(chunk_reader &in, object_notes &notes);
bool font_is_sound(chunk_reader &in, object_notes &notes);
bool midi_is_sound(chunk_reader &in, object_notes &notes);

// "the datafile type 'BMP '" style name of a type id, for messages.
std::string type_name(std::uint32_t type);
