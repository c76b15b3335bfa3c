// Datafile streams built byte by byte: objects of every kind the library's
// loader reads, laid out as its readers take them, whole or damaged, for
// the corpus and the fuzzer's seeds.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <vector>

using byte_string = std::vector<unsigned char>;

// Big-endian, as pack_mput* write, and little-endian, as pack_iput* write.
void put_m16(byte_string &out, std::uint32_t v);
void put_m32(byte_string &out, std::uint32_t v);
void put_i16(byte_string &out, std::uint32_t v);
void put_i32(byte_string &out, std::uint32_t v);
std::uint32_t get_m32(const byte_string &s, std::size_t at);
void set_m32(byte_string &s, std::size_t at, std::uint32_t v);
void append(byte_string &out, const byte_string &more);

// The decoded stream of the datafile at `path`, as the loader reads it after
// the packfile layer has decrypted and unpacked it. Empty when unreadable.
byte_string decoded_stream(const char *path);

// An object in the stream: its type and its chunk, stored as it is.
byte_string object_bytes(std::uint32_t type, const byte_string &body);
// The same with its chunk compressed alone by the library's own writer.
// Needs the library started.
byte_string compressed_object_bytes(std::uint32_t type, const byte_string &body);
// A name property, as dat writes before each named object.
byte_string name_property(const char *name);

// A datafile's decoded stream, and the body of a nested datafile.
byte_string datafile_stream(const std::vector<byte_string> &objects);
byte_string nested_datafile_body(const std::vector<byte_string> &objects);

// Bodies as the library's writers lay them out.
byte_string sample_body(int bits, bool stereo, std::uint32_t frames);
byte_string bitmap_body(int bits, int w, int h);    // also compiled sprites
byte_string palette_body(int brightest);
byte_string mono_font_body(int first, int glyphs, int w, int h);
byte_string coloured_font_body(int first, int glyphs, int w, int h);
byte_string fixed_font_body(int height);
byte_string midi_body(const std::vector<std::int32_t> &track_lengths);  // up to 32 tracks, the rest empty
// A sprite of w by h with a solid band across each row; `size` is what
// its header declares, by default exactly what the runs unpack to.
byte_string rle_sprite_body(int bits, int w, int h, std::int64_t size = -1);

// One object of every kind the library reads, and of kinds it keeps as
// bytes, some compressed alone; all of them load. Needs the library started.
std::vector<byte_string> every_kind_of_object();

// A datafile nested `depth` deep, a plain object at the bottom.
byte_string nested(int depth);
