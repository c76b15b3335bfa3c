#include "datafile_check.h"

#include <cstdint>
#include <vector>

#include "datafile_layout.h"

namespace {

// Bigger than any film we make by far, small enough to hold in memory.
constexpr std::size_t MAX_STREAM_BYTES = 256u << 20;
constexpr int MAX_NESTING = 8;
constexpr int PALETTE_BYTES = 256 * 4;
constexpr int MAX_COLOUR_COMPONENT = 63;

// Big-endian reads over a bounded span, as the library's pack_mget* read.
struct span_reader {
    const unsigned char *p;
    std::size_t left;

    bool u16(std::uint32_t &v)
    {
        if (left < 2)
            return false;
        v = (std::uint32_t{p[0]} << 8) | p[1];
        p += 2;
        left -= 2;
        return true;
    }
    bool s16(int &v)
    {
        std::uint32_t u;
        if (!u16(u))
            return false;
        v = static_cast<std::int16_t>(u);
        return true;
    }
    bool u32(std::uint32_t &v)
    {
        if (left < 4)
            return false;
        v = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        p += 4;
        left -= 4;
        return true;
    }
    bool s32(std::int32_t &v)
    {
        std::uint32_t u;
        if (!u32(u))
            return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool skip(std::size_t n)
    {
        if (n > left)
            return false;
        p += n;
        left -= n;
        return true;
    }
};

int bytes_per_pixel(int bits)
{
    switch (bits) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 24: return 3;
    case 32:
    case -32: return 4;
    default: return 0;
    }
}

bool bitmap_is_sound(span_reader body, bool film_picture, int min_w, int min_h)
{
    int bits;
    std::uint32_t w, h;
    if (!body.s16(bits) || !body.u16(w) || !body.u16(h))
        return false;
    if (film_picture && (bits != 8 || static_cast<int>(w) < min_w || static_cast<int>(h) < min_h))
        return false;
    const int bpp = bytes_per_pixel(bits);
    return bpp > 0 && w > 0 && h > 0 && std::uint64_t{w} * h * static_cast<unsigned>(bpp) <= body.left;
}

bool sample_is_sound(span_reader body)
{
    int bits;
    std::uint32_t freq, len;
    if (!body.s16(bits) || !body.u16(freq) || !body.u32(len))
        return false;
    const int channels = bits < 0 ? 2 : 1;
    const int depth = bits < 0 ? -bits : bits;
    if (depth != 8 && depth != 16)
        return false;
    return freq > 0 && len > 0 && std::uint64_t{len} * channels * (depth / 8) <= body.left;
}

bool palette_is_sound(span_reader body)
{
    if (body.left < PALETTE_BYTES)
        return false;
    for (int i = 0; i < PALETTE_BYTES; ++i)
        if (i % 4 != 3 && body.p[i] > MAX_COLOUR_COMPONENT)
            return false;
    return true;
}

bool objects_are_sound(span_reader &in, int depth, bool film_level);

// An object of a kind the film does not use: it is loaded and released
// with the file, so it must not trip the loader either.
bool extra_object_is_sound(std::uint32_t type, span_reader body, int depth)
{
    switch (static_cast<int>(type)) {
    case DAT_SAMPLE: return sample_is_sound(body);
    case DAT_BITMAP: return bitmap_is_sound(body, false, 0, 0);
    case DAT_FILE: return depth < MAX_NESTING && objects_are_sound(body, depth + 1, false);
    case DAT_FONT:
    case DAT_MIDI:
    case DAT_RLE_SPRITE:
    case DAT_C_SPRITE:
    case DAT_XC_SPRITE:
    case DAT_END: return false;   // loaders whose input is not checked here
    default: return true;         // read as plain bytes
    }
}

bool film_object_is_sound(int position, std::uint32_t raw_type, span_reader body)
{
    const int type = static_cast<int>(raw_type);
    switch (FILM_OBJECTS[position].kind) {
    case object_kind::sample: return type == DAT_SAMPLE && sample_is_sound(body);
    case object_kind::palette: return type == DAT_PALETTE && palette_is_sound(body);
    case object_kind::bitmap:
        if (type != DAT_BITMAP)
            return false;
        if (position == DAT_SHEET)
            return bitmap_is_sound(body, true, SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT);
        return bitmap_is_sound(body, true, TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT);
    }
    return false;
}

// A count, then per object: any properties, its type, and its chunk.
bool objects_are_sound(span_reader &in, int depth, bool film_level)
{
    std::uint32_t count;
    if (!in.u32(count))
        return false;
    // The loader allocates for the count up front: each object needs at
    // least a type and a chunk header, so a count beyond that is damage.
    if (count > in.left / 12 || (film_level && count < FILM_OBJECT_COUNT))
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t type;
        if (!in.u32(type))
            return false;
        while (type == DAT_PROPERTY) {
            std::uint32_t id;
            std::int32_t len;
            if (!in.u32(id) || !in.s32(len) || len < 0 || !in.skip(static_cast<std::size_t>(len)) ||
                !in.u32(type))
                return false;
        }
        std::int32_t stored, data;
        if (!in.s32(stored) || !in.s32(data))
            return false;
        // A negative data size marks a chunk compressed on its own, which
        // cannot be looked into here.
        if (stored < 0 || data != stored || static_cast<std::size_t>(stored) > in.left)
            return false;
        const span_reader body{in.p, static_cast<std::size_t>(stored)};
        const bool sound = (film_level && i < FILM_OBJECT_COUNT)
                               ? film_object_is_sound(static_cast<int>(i), type, body)
                               : extra_object_is_sound(type, body, depth);
        if (!sound)
            return false;
        in.skip(static_cast<std::size_t>(stored));
    }
    return true;
}

bool read_whole_stream(const char *name, std::vector<unsigned char> &out)
{
    PACKFILE *f = pack_fopen(name, F_READ_PACKED);
    if (!f)
        return false;
    unsigned char chunk[1 << 16];
    bool ok = true;
    for (;;) {
        const long got = pack_fread(chunk, sizeof chunk, f);
        if (got <= 0)
            break;
        out.insert(out.end(), chunk, chunk + got);
        if (out.size() > MAX_STREAM_BYTES) {
            ok = false;
            break;
        }
    }
    if (pack_ferror(f))
        ok = false;
    pack_fclose(f);
    return ok;
}

}  // namespace

bool film_datafile_bytes_are_sound(const unsigned char *bytes, std::size_t size)
{
    span_reader in{bytes, size};
    std::uint32_t magic;
    return in.u32(magic) && magic == DAT_MAGIC && objects_are_sound(in, 0, true);
}

bool film_datafile_is_sound(const char *name)
{
    std::vector<unsigned char> bytes;
    return read_whole_stream(name, bytes) && film_datafile_bytes_are_sound(bytes.data(), bytes.size());
}

DATAFILE *load_film_datafile(const char *name)
{
    return film_datafile_is_sound(name) ? load_datafile(name) : nullptr;
}
