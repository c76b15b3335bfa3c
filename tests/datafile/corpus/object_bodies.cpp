/*
 * Assembles datafile objects byte by byte, so that a test can get sound and deliberately odd ones
 * alike. The put and set helpers lay down words in either byte order, the body builders make the
 * content of one kind of object, and object_bytes or compressed_object_bytes wraps that in a type
 * and sizes. Nested datafiles and whole streams are then joined from such wrapped objects. The
 * builders don't check their arguments, so a caller can ask for an impossible depth or length.
 */
#include "object_bodies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "datafile_writer.h"

namespace {

// Equal to Allegro's mask colours for 16-bit and 32-bit pixels. Rows of 15-bit sprites end with
// the 16-bit value too.
constexpr std::uint32_t RLE_END_OF_ROW_16 = 0xF81F;
constexpr std::uint32_t RLE_END_OF_ROW_32 = 0xFF00FF;
constexpr int MIDI_TRACKS_STORED = 32;

// Writes a run length or an end of row in two's complement, low byte first: -5 becomes FB in one
// byte and FB FF in two.
void put_count(byte_string &out, int count_bytes, std::int64_t v)
{
    if (count_bytes == 1)
        out.push_back(static_cast<unsigned char>(v));
    else if (count_bytes == 2)
        put_i16(out, static_cast<std::uint32_t>(v));
    else
        put_i32(out, static_cast<std::uint32_t>(v));
}

// A depth of -32 means 32 bits with alpha stored, hence the fourth byte. Depths that don't exist,
// such as 12, fall to the default of 3.
int stored_pixel_bytes(int bits)
{
    switch (bits) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case -32: return 4;
    default: return 3;   // 24 and 32: red, green, blue
    }
}

}  // namespace

// High byte first: 0x1234 gives 12 34, where put_i16 gives 34 12. Higher bits are dropped, so a
// negative number cast to unsigned comes out in two's complement.
void put_m16(byte_string &out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v >> 8));
    out.push_back(static_cast<unsigned char>(v));
}

void put_m32(byte_string &out, std::uint32_t v)
{
    put_m16(out, v >> 16);
    put_m16(out, v & 0xffff);
}

void put_i16(byte_string &out, std::uint32_t v)
{
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put_i32(byte_string &out, std::uint32_t v)
{
    put_i16(out, v & 0xffff);
    put_i16(out, v >> 16);
}

// The caller must make sure that four bytes exist at `at`; nothing is checked here.
std::uint32_t get_m32(const byte_string &s, std::size_t at)
{
    return (std::uint32_t{s[at]} << 24) | (std::uint32_t{s[at + 1]} << 16) | (std::uint32_t{s[at + 2]} << 8) |
           s[at + 3];
}

// Overwrites four existing bytes and doesn't lengthen the string.
void set_m32(byte_string &s, std::size_t at, std::uint32_t v)
{
    byte_string word;
    put_m32(word, v);
    std::memcpy(&s[at], word.data(), 4);
}

// `more` must not be `out` itself, since inserting a vector's own range into it is undefined.
void append(byte_string &out, const byte_string &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Opens the file under the password in force and reads until the library returns nothing more, so
// a damaged file yields what could be decoded before the damage. Empty if it can't be opened.
byte_string decoded_stream(const char *path)
{
    byte_string out;
    PACKFILE *f = pack_fopen(path, F_READ_PACKED);
    if (!f)
        return out;
    unsigned char piece[1 << 16];
    long got;
    while ((got = pack_fread(piece, sizeof piece, f)) > 0)
        out.insert(out.end(), piece, piece + got);
    pack_fclose(f);
    return out;
}

// Writes the same positive number as stored size and data size, which marks the chunk as
// uncompressed. A body of 4 bytes gives 16 in all.
byte_string object_bytes(std::uint32_t type, const byte_string &body)
{
    byte_string out;
    put_m32(out, type);
    put_m32(out, static_cast<std::uint32_t>(body.size()));
    put_m32(out, static_cast<std::uint32_t>(body.size()));
    append(out, body);
    return out;
}

byte_string compressed_object_bytes(std::uint32_t type, const byte_string &body)
{
    // With no password and no whole-file compression, the stream follows
    // the file's magic as it is.
    const std::string file = datafile_bytes({{static_cast<int>(type), body.data(), body.size(), true}}, nullptr,
                                            datafile_packing::each_object);
    // Nothing after the 12 header bytes means the writer failed to produce an object.
    if (file.size() <= 12)
        return {};
    return byte_string(file.begin() + 12, file.end());   // less the magic, the stream's magic and the count
}

// The length leaves out the terminating zero, which isn't written either: "P" gives 12 + 1 bytes.
byte_string name_property(const char *name)
{
    byte_string out;
    put_m32(out, static_cast<std::uint32_t>(DAT_PROPERTY));
    put_m32(out, static_cast<std::uint32_t>(DAT_NAME));
    put_m32(out, static_cast<std::uint32_t>(std::strlen(name)));
    out.insert(out.end(), name, name + std::strlen(name));
    return out;
}

// The count is the number of strings, so each string must hold exactly one object; a property has
// to be joined to the front of its object and not passed separately.
byte_string nested_datafile_body(const std::vector<byte_string> &objects)
{
    byte_string out;
    put_m32(out, static_cast<std::uint32_t>(objects.size()));
    for (const byte_string &o : objects)
        append(out, o);
    return out;
}

byte_string datafile_stream(const std::vector<byte_string> &objects)
{
    byte_string out;
    put_m32(out, static_cast<std::uint32_t>(DAT_MAGIC));
    append(out, nested_datafile_body(objects));
    return out;
}

byte_string sample_body(int bits, bool stereo, std::uint32_t frames)
{
    byte_string out;
    // Stereo is marked by a negative depth: 16 bits in stereo is stored as FF F0.
    put_m16(out, static_cast<std::uint32_t>(stereo ? -bits : bits));
    put_m16(out, 22050);
    put_m32(out, frames);
    // 100 stereo frames of 16 bits make 100 * 2 * 2 = 400 bytes.
    const std::size_t bytes = std::size_t{frames} * (stereo ? 2 : 1) * static_cast<std::size_t>(bits / 8);
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>(128 + (i % 32) * 2));
    return out;
}

// A 9 by 7 picture at 32 bits takes 6 bytes of header and 63 * 3 of pixels, 195 in all; at -32 the
// pixels would take 4 bytes each.
byte_string bitmap_body(int bits, int w, int h)
{
    byte_string out;
    put_m16(out, static_cast<std::uint32_t>(bits));
    put_m16(out, static_cast<std::uint32_t>(w));
    put_m16(out, static_cast<std::uint32_t>(h));
    out.resize(out.size() + static_cast<std::size_t>(w) * h * stored_pixel_bytes(bits), 0x11);
    return out;
}

byte_string palette_body(int brightest)
{
    byte_string out;
    for (int i = 0; i < PAL_SIZE; ++i) {
        // Components wrap at `brightest`: with 63, colour 60 gets 60, 3 and 10. A value above 63
        // makes a palette with components out of range.
        for (int c = 0; c < 3; ++c)
            out.push_back(static_cast<unsigned char>((i + c * 7) % (brightest + 1)));
        out.push_back(0);
    }
    return out;
}

namespace {
byte_string font_body(int depth, int first, int glyphs, int w, int h)
{
    byte_string out;
    put_m16(out, 0);   // height 0: the current format, in ranges
    put_m16(out, 1);   // one range
    out.push_back(static_cast<unsigned char>(depth));
    put_m32(out, static_cast<std::uint32_t>(first));
    // The last character is inclusive, so no glyphs gives a range that ends one before it starts,
    // such as 32 to 31.
    put_m32(out, static_cast<std::uint32_t>(first + glyphs - 1));
    // One-bit rows are rounded up to whole bytes: a glyph 7 wide and 9 high takes 9 bytes, where a
    // coloured one takes 63.
    const std::size_t glyph_bytes = depth == 1 ? static_cast<std::size_t>((w + 7) / 8) * h
                                               : static_cast<std::size_t>(w) * h;
    for (int g = 0; g < glyphs; ++g) {
        put_m16(out, static_cast<std::uint32_t>(w));
        put_m16(out, static_cast<std::uint32_t>(h));
        out.resize(out.size() + glyph_bytes, static_cast<unsigned char>(g));
    }
    return out;
}
}  // namespace

byte_string mono_font_body(int first, int glyphs, int w, int h)
{
    return font_body(1, first, glyphs, w, h);
}

byte_string coloured_font_body(int first, int glyphs, int w, int h)
{
    return font_body(8, first, glyphs, w, h);
}

// The older layout: a height other than 0, then 224 characters with one byte for each row. Height
// 0 would announce the layout in ranges instead.
byte_string fixed_font_body(int height)
{
    byte_string out;
    put_m16(out, static_cast<std::uint32_t>(height));
    out.resize(out.size() + 224u * static_cast<std::size_t>(height), 0x3c);
    return out;
}

byte_string midi_body(const std::vector<std::int32_t> &track_lengths)
{
    byte_string out;
    put_m16(out, 96);
    for (int t = 0; t < MIDI_TRACKS_STORED; ++t) {
        // Tracks not given get length 0, since the format has a length for all 32. Zero and
        // negative lengths are written without data, and lengths beyond the 32nd are ignored.
        const std::int32_t length = t < static_cast<int>(track_lengths.size()) ? track_lengths[t] : 0;
        put_m32(out, static_cast<std::uint32_t>(length));
        if (length > 0)
            out.resize(out.size() + static_cast<std::size_t>(length), 0x90);
    }
    return out;
}

// Each row is a sequence of runs, negative for transparent pixels and positive for solid ones,
// closed by an end marker. A `size` of 0 or more is declared as given, even if wrong; a negative
// one asks for the true size.
byte_string rle_sprite_body(int bits, int w, int h, std::int64_t size)
{
    const int count_bytes = bits == 8 ? 1 : (bits == 15 || bits == 16) ? 2 : 4;
    const int unit_bytes = bits == 8 ? 1 : count_bytes;
    const std::uint32_t end_of_row = bits == 8 ? 0 : count_bytes == 2 ? RLE_END_OF_ROW_16 : RLE_END_OF_ROW_32;
    byte_string rows;
    std::int64_t units = 0;
    for (int y = 0; y < h; ++y) {
        // Transparent up to a band of solid pixels, transparent after it;
        // runs of signed bytes stop at 127.
        const int before = y % (w / 2 + 1), band = std::min(w - before, 100);
        if (before > 0) {
            put_count(rows, count_bytes, -before);
            ++units;
        }
        if (band > 0) {
            put_count(rows, count_bytes, band);
            rows.resize(rows.size() + static_cast<std::size_t>(band) * stored_pixel_bytes(bits), 0x22);
            units += 1 + band;
        }
        if (w - before - band > 0) {
            put_count(rows, count_bytes, -(w - before - band));
            ++units;
        }
        put_count(rows, count_bytes, end_of_row);
        ++units;
    }
    byte_string out;
    put_m16(out, static_cast<std::uint32_t>(bits));
    put_m16(out, static_cast<std::uint32_t>(w));
    put_m16(out, static_cast<std::uint32_t>(h));
    // For 8 bits the size is that of the stored rows. Deeper sprites declare their size in memory,
    // where a unit is a whole pixel: a solid 32-bit row of 24 counts 1 + 24 + 1 units, 104 bytes,
    // though it is stored in 80.
    put_m32(out, static_cast<std::uint32_t>(size >= 0 ? size : (bits == 8 ? static_cast<std::int64_t>(rows.size())
                                                                          : units * unit_bytes)));
    append(out, rows);
    return out;
}

std::vector<byte_string> every_kind_of_object()
{
    return {
        object_bytes(DAT_SAMPLE, sample_body(16, true, 100)),
        object_bytes(DAT_BITMAP, bitmap_body(32, 9, 7)),
        object_bytes(DAT_BITMAP, bitmap_body(-32, 5, 3)),
        object_bytes(DAT_C_SPRITE, bitmap_body(16, 6, 5)),
        object_bytes(DAT_XC_SPRITE, bitmap_body(8, 6, 5)),
        compressed_object_bytes(DAT_FONT, mono_font_body(32, 95, 7, 9)),
        object_bytes(DAT_FONT, coloured_font_body(0x410, 5, 6, 8)),
        object_bytes(DAT_FONT, coloured_font_body(32, 0, 6, 8)),   // an empty range, as dat can write
        object_bytes(DAT_FONT, fixed_font_body(2)),
        compressed_object_bytes(DAT_MIDI, midi_body({40, 0, 12})),
        object_bytes(DAT_RLE_SPRITE, rle_sprite_body(8, 24, 10)),
        compressed_object_bytes(DAT_RLE_SPRITE, rle_sprite_body(16, 24, 10)),
        object_bytes(DAT_RLE_SPRITE, rle_sprite_body(32, 24, 10)),
        object_bytes(DAT_RLE_SPRITE, rle_sprite_body(-32, 24, 10)),
        object_bytes(DAT_PALETTE, palette_body(63)),
        object_bytes(DAT_DATA, byte_string(100, 0x5a)),
        object_bytes(DAT_ID('N', 'O', 'T', 'E'), byte_string(7, 'x')),
        object_bytes(DAT_FILE, nested_datafile_body({
                                   [] {
                                       // The name and its font go into one string, so that the
                                       // nested datafile's count comes to 2 and not 3.
                                       byte_string named = name_property("INNER_FONT");
                                       append(named, compressed_object_bytes(DAT_FONT, mono_font_body(65, 26, 8, 8)));
                                       return named;
                                   }(),
                                   object_bytes(DAT_FILE, nested_datafile_body({})),
                               })),
    };
}

// Wraps from the inside out, adding 16 bytes a level (12 of object header, 4 of count). Depth 0 is
// the plain data object alone.
byte_string nested(int depth)
{
    byte_string inner = object_bytes(DAT_DATA, byte_string(4, 1));
    for (int d = 0; d < depth; ++d)
        inner = object_bytes(DAT_FILE, nested_datafile_body({inner}));
    return inner;
}
