#include "datafile_walk.h"

#include <algorithm>
#include <cstdio>

namespace {

void count(chunk_reader &in, std::int64_t got)
{
    in.walk->budget -= got;
    if (in.left != UNBOUNDED)
        in.left -= got;
}

}  // namespace

bool read_bytes(chunk_reader &in, void *to, std::size_t n)
{
    const auto wanted = static_cast<std::int64_t>(n);
    if (wanted > in.left)
        return false;
    if (wanted > in.walk->budget) {
        in.walk->over_budget = true;
        return false;
    }
    const long got = pack_fread(to, static_cast<long>(n), in.f);
    count(in, got);
    if (got != static_cast<long>(n)) {
        in.walk->delivered_short = true;
        return false;
    }
    return true;
}

// Bodies are passed over without copying them out: what the library has
// already decrypted and unpacked into the file's buffer is skipped with
// pack_fseek, which only moves through the buffer when asked for no more
// than it holds, and one pack_getc has the library fill the buffer again.
// Asked for more, pack_fseek reads on byte by byte, or seeks on damaged files.
bool skip_bytes(chunk_reader &in, std::int64_t n)
{
    if (n < 0 || n > in.left)
        return false;
    if (n > in.walk->budget) {
        in.walk->over_budget = true;
        return false;
    }
    while (n > 0) {
        const std::int64_t buffered = std::min<std::int64_t>(std::max(in.f->normal.buf_size, 0), n);
        if (buffered > 0) {
            pack_fseek(in.f, static_cast<int>(buffered));
            count(in, buffered);
            n -= buffered;
        } else if (pack_getc(in.f) != EOF) {
            count(in, 1);
            --n;
        } else {
            in.walk->delivered_short = true;
            return false;
        }
    }
    return true;
}

bool claim_memory(chunk_reader &in, std::int64_t bytes)
{
    in.walk->memory -= bytes;
    return in.walk->memory >= 0;
}

std::int64_t bitmap_memory(std::int64_t w, std::int64_t h)
{
    constexpr std::int64_t ROW_POINTER = 8, LARGEST_PIXEL = 4, BITMAP_HEADER = 128;
    return 2 * (w * h * LARGEST_PIXEL + (h + 2) * ROW_POINTER + BITMAP_HEADER);
}

namespace {

// `n` bytes as one number, first byte most significant or least.
bool read_number(chunk_reader &in, std::size_t n, bool big_endian, std::uint32_t &v)
{
    unsigned char b[4];
    if (!read_bytes(in, b, n))
        return false;
    v = 0;
    for (std::size_t i = 0; i < n; ++i)
        v = (v << 8) | b[big_endian ? i : n - 1 - i];
    return true;
}

}  // namespace

bool read_u8(chunk_reader &in, std::uint32_t &v) { return read_number(in, 1, true, v); }
bool read_m16(chunk_reader &in, std::uint32_t &v) { return read_number(in, 2, true, v); }
bool read_m32(chunk_reader &in, std::uint32_t &v) { return read_number(in, 4, true, v); }
bool read_i16(chunk_reader &in, std::uint32_t &v) { return read_number(in, 2, false, v); }
bool read_i32(chunk_reader &in, std::uint32_t &v) { return read_number(in, 4, false, v); }

std::string type_name(std::uint32_t type)
{
    char text[16];
    const unsigned char c[4] = {static_cast<unsigned char>(type >> 24), static_cast<unsigned char>(type >> 16),
                                static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type)};
    if (std::all_of(c, c + 4, [](unsigned char x) { return x >= 0x20 && x < 0x7f; }))
        std::snprintf(text, sizeof text, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(type));
    return text;
}
