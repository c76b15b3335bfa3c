// One check per kind of object, each following what the library's reader
// for that kind (src/datafile.c in Allegro 4.4) reads and trusts: every size
// it reads must fit in the object's chunk, and every value it would act on
// blindly must be one it handles.

#include <algorithm>
#include <cstdio>
#include <string>

#include "datafile_walk.h"

namespace {

constexpr int PALETTE_BYTES = 256 * 4;
constexpr unsigned MAX_COLOUR_COMPONENT = 63;
constexpr int MIDI_TRACK_COUNT = 32;         // MIDI_TRACKS
constexpr int OLD_FONT_GLYPHS = 224;         // glyphs of the library's older font formats
constexpr std::uint32_t RLE_END_OF_ROW_16 = 0xF81F;     // MASK_COLOR_16, for 15- and 16-bit rows
constexpr std::uint32_t RLE_END_OF_ROW_15_DRAWN = 0x7C1F;  // MASK_COLOR_15, what drawing stops at
constexpr std::uint32_t RLE_END_OF_ROW_32 = 0xFF00FF;   // MASK_COLOR_24 and MASK_COLOR_32

bool fail(object_notes &notes, const std::string &fault)
{
    notes.fault = fault;
    return false;
}

std::string text(const char *format, long long a = 0, long long b = 0, long long c = 0, long long d = 0)
{
    char out[200];
    std::snprintf(out, sizeof out, format, a, b, c, d);
    return out;
}

const char *ENDS_IN_HEADER = "ends inside its header";

// Bytes the library's bitmap reader takes per pixel; 0 for depths it does
// not read. 24- and 32-bit pixels are stored as red, green, blue, plus
// alpha when the depth is stored negated.
int bytes_per_pixel(int bits)
{
    switch (bits) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24:
    case 32: return 3;
    case -32: return 4;
    default: return 0;
    }
}

std::string depth_words(int bits)
{
    return bits == -32 ? std::string("32-bit with alpha") : std::to_string(bits) + "-bit";
}

struct sample_header {
    int bits;   // 8 or 16
    bool stereo;
    std::uint32_t freq, frames;
};

bool sample_header_is_valid(chunk_reader &in, sample_header &s, object_notes &notes)
{
    std::uint32_t bits, freq, frames;
    if (!read_m16(in, bits) || !read_m16(in, freq) || !read_m32(in, frames))
        return fail(notes, ENDS_IN_HEADER);
    const int signed_bits = static_cast<std::int16_t>(bits);
    s = {signed_bits < 0 ? -signed_bits : signed_bits, signed_bits < 0, freq, frames};
    if (s.bits != 8 && s.bits != 16)
        return fail(notes, text("has %lld-bit sound, and the library's samples are 8- or 16-bit", s.bits));
    const std::int64_t bytes = std::int64_t{frames} * (s.stereo ? 2 : 1) * (s.bits / 8);
    if (bytes > in.left)
        return fail(notes, text("holds %lld sound frames, more than its chunk has room for", frames));
    if (!claim_memory(in, bytes))
        return fail(notes, TOO_MUCH_MEMORY);
    notes.about = text("sample, %lld-bit ", s.bits) + (s.stereo ? "stereo" : "mono") +
                  text(", %lld Hz, %lld frames", freq, frames);
    return skip_bytes(in, bytes);
}

struct bitmap_header {
    int bits;
    std::uint32_t w, h;
};

// What read_bitmap takes: a depth, a size, and the pixels.
bool bitmap_header_is_valid(chunk_reader &in, bitmap_header &b, object_notes &notes)
{
    std::uint32_t bits;
    if (!read_m16(in, bits) || !read_m16(in, b.w) || !read_m16(in, b.h))
        return fail(notes, ENDS_IN_HEADER);
    b.bits = static_cast<std::int16_t>(bits);
    return true;
}

bool pixels_are_valid(chunk_reader &in, int bits, std::uint32_t w, std::uint32_t h, object_notes &notes)
{
    const int bpp = bytes_per_pixel(bits);
    if (bpp == 0)
        return fail(notes, text("has colour depth %lld, which the library's bitmaps do not have", bits));
    if (h == 0)
        return fail(notes, text("is %lldx0, and the library's bitmaps are at least one row high", w));
    const std::int64_t bytes = std::int64_t{w} * h * bpp;
    if (bytes > in.left)
        return fail(notes, text("is %lldx%lld at ", w, h) + depth_words(bits) + ", more than its chunk holds");
    if (!claim_memory(in, bitmap_memory(w, h)))
        return fail(notes, TOO_MUCH_MEMORY);
    return skip_bytes(in, bytes);
}

// Rows of an RLE sprite as the library's reader rebuilds them: per row, runs
// (a count, then that many pixels) and skips (a negated count), ended by the
// row mark. The reader writes every count, pixel and mark into a buffer of
// the sprite's declared size without looking at that size, and reads on
// past the chunk's end until it meets a row mark, so both must hold here.
struct rle_format {
    int count_bytes;      // 1, 2 or 4
    int pixel_bytes;      // in the file
    int unit_bytes;       // in memory
    std::uint32_t end_of_row;
    bool eight_bit;       // counts are signed bytes and the mark is 0
};

bool rle_rows_are_valid(chunk_reader &in, const rle_format &form, int bits, std::uint32_t w, std::uint32_t h,
                        std::int64_t size, object_notes &notes)
{
    const std::int64_t left_at_start = in.left;
    std::int64_t units = 0;
    for (std::uint32_t row = 0; row < h; ++row) {
        std::int64_t width = 0;
        for (;;) {
            std::uint32_t raw;
            const bool got = form.count_bytes == 1 ? read_u8(in, raw)
                             : form.count_bytes == 2 ? read_i16(in, raw)
                                                     : read_i32(in, raw);
            if (!got)
                return fail(notes, text("has row %lld of its runs running past the end of its data", row));
            ++units;
            if (raw == form.end_of_row)
                break;
            const std::int64_t count = form.count_bytes == 1   ? static_cast<std::int8_t>(raw)
                                       : form.count_bytes == 2 ? static_cast<std::int16_t>(raw)
                                                               : static_cast<std::int32_t>(raw);
            if (count > 0 && bits == 15 && raw == RLE_END_OF_ROW_15_DRAWN)
                return fail(notes, text("has a run of %lld pixels in row %lld, which 15-bit drawing takes for "
                                        "the end of the row", count, row));
            width += count < 0 ? -count : count;
            if (width > w)
                return fail(notes, text("has row %lld of its runs wider than its %lld pixels", row, w));
            if (count > 0) {
                if (!skip_bytes(in, count * form.pixel_bytes))
                    return fail(notes, text("has row %lld of its runs running past the end of its data", row));
                units += count;
            }
        }
    }
    if (form.eight_bit) {
        // Read as one block of `size` bytes: what is left of it is skipped.
        if (!skip_bytes(in, size - (left_at_start - in.left)))
            return fail(notes, "has runs past its declared size");
        return true;
    }
    if (units * form.unit_bytes > size)
        return fail(notes,
                    text("unpacks to %lld bytes, more than the %lld it declares", units * form.unit_bytes, size));
    return true;
}

// A font range's first and last character, as read_font_mono and
// read_font_color take them: the glyph count is last + 1 - first, in the
// library's int arithmetic, and it allocates and reads that many glyphs.
bool font_range_is_valid(chunk_reader &in, int range, std::int64_t min_glyph_bytes, std::int64_t &glyphs,
                         object_notes &notes)
{
    std::uint32_t first, last;
    if (!read_m32(in, first) || !read_m32(in, last))
        return fail(notes, text("ends inside the header of range %lld", range));
    const std::int64_t begin = static_cast<std::int32_t>(first);
    const std::int64_t end = static_cast<std::int32_t>(last + 1u);
    glyphs = end - begin;
    if (glyphs < 0 || glyphs * min_glyph_bytes > in.left)
        return fail(notes, text("has range %lld claiming %lld glyphs, more than its chunk holds", range, glyphs));
    return claim_memory(in, glyphs * 8) || fail(notes, TOO_MUCH_MEMORY);
}

bool mono_range_is_valid(chunk_reader &in, int range, std::int64_t &glyphs, object_notes &notes)
{
    if (!font_range_is_valid(in, range, 4, glyphs, notes))
        return false;
    for (std::int64_t g = 0; g < glyphs; ++g) {
        std::uint32_t w, h;
        if (!read_m16(in, w) || !read_m16(in, h) || !skip_bytes(in, std::int64_t{(w + 7) / 8} * h))
            return fail(notes, text("has glyph %lld of range %lld outside its chunk", g, range));
        if (!claim_memory(in, std::int64_t{(w + 7) / 8} * h + 16))
            return fail(notes, TOO_MUCH_MEMORY);
    }
    return true;
}

bool colour_range_is_valid(chunk_reader &in, int range, int depth, std::int64_t &glyphs, object_notes &notes)
{
    if (!font_range_is_valid(in, range, 4, glyphs, notes))
        return false;
    for (std::int64_t g = 0; g < glyphs; ++g) {
        std::uint32_t w, h;
        if (!read_m16(in, w) || !read_m16(in, h))
            return fail(notes, text("has glyph %lld of range %lld outside its chunk", g, range));
        object_notes glyph;
        if (!pixels_are_valid(in, depth, w, h, glyph))
            return fail(notes, text("has glyph %lld of range %lld that ", g, range) + glyph.fault);
    }
    return true;
}

// The current font format: ranges of one kind, mono or coloured.
bool ranged_font_is_valid(chunk_reader &in, object_notes &notes)
{
    std::uint32_t ranges;
    if (!read_m16(in, ranges))
        return fail(notes, ENDS_IN_HEADER);
    // With no range the library never sets the font's methods, and
    // releasing the font then calls through an unset pointer.
    if (ranges == 0)
        return fail(notes, "has no range of characters");
    int first_kind = -1;
    std::int64_t glyphs = 0;
    for (std::uint32_t r = 0; r < ranges; ++r) {
        std::uint32_t depth;
        if (!read_u8(in, depth))
            return fail(notes, text("ends inside the header of range %lld", r));
        const bool mono = depth == 1 || depth == 255;
        if (first_kind >= 0 && first_kind != static_cast<int>(mono))
            return fail(notes, "mixes mono and coloured ranges, which the library cannot release");
        first_kind = mono;
        std::int64_t in_range = 0;
        if (mono ? !mono_range_is_valid(in, static_cast<int>(r), in_range, notes)
                 : !colour_range_is_valid(in, static_cast<int>(r), depth == 0 ? 8 : static_cast<int>(depth),
                                          in_range, notes))
            return false;
        glyphs += in_range;
    }
    notes.about = text("font, %lld ", ranges) + (first_kind ? "mono" : "coloured") +
                  (ranges == 1 ? " range, " : " ranges, ") + text("%lld glyphs", glyphs);
    return true;
}

// The older formats: a fixed height, or glyph bitmaps up to the chunk's end.
bool old_font_is_valid(chunk_reader &in, int height, object_notes &notes)
{
    if (height > 0) {
        if (!claim_memory(in, std::int64_t{OLD_FONT_GLYPHS} * (height + 16)))
            return fail(notes, TOO_MUCH_MEMORY);
        if (!skip_bytes(in, std::int64_t{OLD_FONT_GLYPHS} * height))
            return fail(notes, text("holds %lld glyphs %lld rows high, more than its chunk", OLD_FONT_GLYPHS, height));
        notes.about = text("font, fixed, %lld rows high", height);
        return true;
    }
    int g = 0;
    std::uint32_t tallest = 0;
    for (; g < OLD_FONT_GLYPHS && !at_chunk_end(in); ++g) {
        std::uint32_t w, h;
        if (!read_m16(in, w) || !read_m16(in, h))
            return fail(notes, text("has glyph %lld outside its chunk", g));
        object_notes glyph;
        if (!pixels_are_valid(in, 8, w, h, glyph))
            return fail(notes, text("has glyph %lld that ", g) + glyph.fault);
        tallest = std::max(tallest, h);
    }
    // The loader fills the glyphs the chunk does not hold with blanks as tall as the tallest.
    if (!claim_memory(in, (OLD_FONT_GLYPHS - g) * bitmap_memory(8, tallest)))
        return fail(notes, TOO_MUCH_MEMORY);
    notes.about = text("font, proportional, %lld glyphs", g);
    return true;
}

}  // namespace

bool sample_is_valid(chunk_reader &in, object_notes &notes)
{
    sample_header s;
    return sample_header_is_valid(in, s, notes);
}

bool film_sample_is_valid(chunk_reader &in, object_notes &notes)
{
    sample_header s;
    if (!sample_header_is_valid(in, s, notes))
        return false;
    if (s.frames == 0)
        return fail(notes, "holds no sound");
    if (s.freq == 0)
        return fail(notes, "has a recorded rate of 0 Hz");
    return true;
}

bool bitmap_is_valid(chunk_reader &in, const char *kind, object_notes &notes)
{
    bitmap_header b;
    if (!bitmap_header_is_valid(in, b, notes) || !pixels_are_valid(in, b.bits, b.w, b.h, notes))
        return false;
    notes.about = std::string(kind) + text(", %lldx%lld, ", b.w, b.h) + depth_words(b.bits);
    return true;
}

bool film_bitmap_is_valid(chunk_reader &in, int min_w, int min_h, object_notes &notes)
{
    bitmap_header b;
    if (!bitmap_header_is_valid(in, b, notes))
        return false;
    if (b.bits != 8)
        return fail(notes, "is " + depth_words(b.bits) + ", and the film draws from 8-bit bitmaps");
    if (static_cast<int>(b.w) < min_w || static_cast<int>(b.h) < min_h)
        return fail(notes, text("is %lldx%lld and needs at least %lldx%lld", b.w, b.h, min_w, min_h));
    if (!pixels_are_valid(in, b.bits, b.w, b.h, notes))
        return false;
    notes.about = text("bitmap, %lldx%lld, 8-bit", b.w, b.h);
    return true;
}

bool film_palette_is_valid(chunk_reader &in, object_notes &notes)
{
    if (in.left < PALETTE_BYTES)
        return fail(notes, text("has %lld bytes, and a palette needs %lld", in.left, PALETTE_BYTES));
    unsigned char entries[PALETTE_BYTES];
    if (!read_bytes(in, entries, sizeof entries))
        return fail(notes, "ends inside its colours");
    for (int i = 0; i < PALETTE_BYTES; ++i)
        if (i % 4 != 3 && entries[i] > MAX_COLOUR_COMPONENT)
            return fail(notes, text("has a colour component of %lld in entry %lld, and the library's palettes go "
                                    "up to 63", entries[i], i / 4));
    notes.about = "palette";
    return true;
}

bool rle_sprite_is_valid(chunk_reader &in, object_notes &notes)
{
    std::uint32_t raw_bits, w, h, raw_size;
    if (!read_m16(in, raw_bits) || !read_m16(in, w) || !read_m16(in, h) || !read_m32(in, raw_size))
        return fail(notes, ENDS_IN_HEADER);
    const int bits = static_cast<std::int16_t>(raw_bits);
    const std::int64_t size = static_cast<std::int32_t>(raw_size);
    const bool alpha = bits == -32;
    rle_format form{};
    switch (bits) {
    case 8: form = {1, 1, 1, 0, true}; break;
    case 15:
    case 16: form = {2, 2, 2, RLE_END_OF_ROW_16, false}; break;
    case 24:
    case 32:
    case -32: form = {4, alpha ? 4 : 3, 4, RLE_END_OF_ROW_32, false}; break;
    default: return fail(notes, text("has colour depth %lld, which the library's RLE sprites do not have", bits));
    }
    if (size < 0)
        return fail(notes, text("declares a size of %lld bytes", size));
    if (h == 0)
        return fail(notes, text("is %lldx0, and the library's sprites are at least one row high", w));
    if (form.eight_bit && size > in.left)
        return fail(notes, text("declares %lld bytes of runs, more than its chunk holds", size));
    // Sprites of another depth are drawn into two bitmaps to be converted.
    if (!claim_memory(in, size + (bits == 8 ? 0 : 2 * bitmap_memory(w, h))))
        return fail(notes, TOO_MUCH_MEMORY);
    if (!rle_rows_are_valid(in, form, bits, w, h, size, notes))
        return false;
    notes.about = text("RLE sprite, %lldx%lld, ", w, h) + depth_words(bits);
    return true;
}

bool font_is_valid(chunk_reader &in, object_notes &notes)
{
    std::uint32_t height;
    if (!read_m16(in, height))
        return fail(notes, ENDS_IN_HEADER);
    const int signed_height = static_cast<std::int16_t>(height);
    return signed_height == 0 ? ranged_font_is_valid(in, notes) : old_font_is_valid(in, signed_height, notes);
}

bool midi_is_valid(chunk_reader &in, object_notes &notes)
{
    std::uint32_t divisions;
    if (!read_m16(in, divisions))
        return fail(notes, ENDS_IN_HEADER);
    std::int64_t bytes = 0;
    int used = 0;
    for (int track = 0; track < MIDI_TRACK_COUNT; ++track) {
        std::uint32_t raw;
        if (!read_m32(in, raw))
            return fail(notes, text("ends before the length of track %lld", track));
        const std::int64_t length = static_cast<std::int32_t>(raw);
        if (length < 0)
            return fail(notes, text("has track %lld of negative length %lld", track, length));
        if (!skip_bytes(in, length))
            return fail(notes, text("has track %lld of %lld bytes, past the end of its chunk", track, length));
        if (!claim_memory(in, length))
            return fail(notes, TOO_MUCH_MEMORY);
        bytes += length;
        used += length > 0;
    }
    notes.about = text("MIDI, %lld tracks, %lld bytes", used, bytes);
    return true;
}
