/*
 * Reads the library's decoded stream under two limits, the bytes left in the current chunk and a
 * budget shared by the whole check, and passes what it reads on to an optional copy. Copied bytes
 * gather in a pending buffer and reach the snapshot in larger pieces. A failed write does not stop
 * the reading: it sets a flag that only finish_copy reports, so finish_copy must come last and its
 * result decides whether the copy is usable.
 */
#include "datafile_walk.h"

#include <algorithm>
#include <cstdio>

#include "datafile_check.h"
#include "datafile_snapshot.h"

// While set, called after each flush; null means no pause.
void (*datafile_check_pause)() = nullptr;

namespace {

// A threshold, not a cap: the piece that crosses it is added whole before the flush.
constexpr std::size_t COPY_PIECE = 65536;

void flush(stream_copy &copy)
{
    if (!copy.failed && !append_to_snapshot(*copy.file, copy.pending.data(), copy.pending.size()))
        copy.failed = true;
    // Advances even after a failure, so positions stay consistent while the walk goes on.
    copy.written += static_cast<std::int64_t>(copy.pending.size());
    copy.pending.clear();
    if (datafile_check_pause)
        datafile_check_pause();
}

void count(chunk_reader &in, std::int64_t got)
{
    in.walk->budget -= got;
    // The stream's own reader keeps its marker value and so never runs out; only the budget bounds
    // it.
    if (in.left != UNBOUNDED)
        in.left -= got;
}

}  // namespace

void copy_bytes(stream_copy *copy, const void *bytes, std::size_t n)
{
    if (!copy)
        return;
    const auto *p = static_cast<const unsigned char *>(bytes);
    copy->pending.insert(copy->pending.end(), p, p + n);
    if (copy->pending.size() >= COPY_PIECE)
        flush(*copy);
}

void copy_m32(stream_copy *copy, std::uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    copy_bytes(copy, b, sizeof b);
}

std::int64_t copy_position(const stream_copy &copy)
{
    // Where the next byte will land: 65536 written and 10 pending give 65546.
    return copy.written + static_cast<std::int64_t>(copy.pending.size());
}

void rewrite_m32(stream_copy &copy, std::int64_t at, std::uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    // The four bytes at `at` may still be pending, and only bytes already in the file can be
    // overwritten.
    flush(copy);
    if (!copy.failed && !rewrite_in_snapshot(*copy.file, at, b, sizeof b))
        copy.failed = true;
}

bool finish_copy(stream_copy &copy, std::string &why)
{
    flush(copy);
    if (copy.failed) {
        why = "cannot write the checked copy";
        return false;
    }
    return seal_snapshot(*copy.file, why);
}

bool read_bytes(chunk_reader &in, void *to, std::size_t n)
{
    const auto wanted = static_cast<std::int64_t>(n);
    // Tested before the budget, so a chunk that is merely too short never sets over_budget.
    if (wanted > in.left)
        return false;
    if (wanted > in.walk->budget) {
        in.walk->over_budget = true;
        return false;
    }
    const long got = pack_fread(to, static_cast<long>(n), in.f);
    count(in, got);
    // A short read is still counted and copied as far as it got.
    copy_bytes(in.copy, to, static_cast<std::size_t>(std::max(got, 0L)));
    if (got != static_cast<long>(n)) {
        in.walk->delivered_short = true;
        return false;
    }
    return true;
}

// Bodies are passed over a buffer at a time: what the library has already
// decrypted and unpacked into the file's buffer is copied from it at once
// and skipped with pack_fseek, which only moves through the buffer when
// asked for no more than it holds, and one pack_getc has the library fill
// the buffer again. Asked for more, pack_fseek reads on byte by byte, or
// seeks on damaged files.
bool skip_bytes(chunk_reader &in, std::int64_t n)
{
    if (n < 0 || n > in.left)
        return false;
    if (n > in.walk->budget) {
        in.walk->over_budget = true;
        return false;
    }
    while (n > 0) {
        // With 1000 to skip and 300 buffered, this takes 300, pack_getc takes one and refills, and
        // the next round has 699 to go.
        const std::int64_t buffered = std::min<std::int64_t>(std::max(in.f->normal.buf_size, 0), n);
        int c;
        if (buffered > 0) {
            // Must precede pack_fseek, which moves buf_pos past these bytes.
            copy_bytes(in.copy, in.f->normal.buf_pos, static_cast<std::size_t>(buffered));
            pack_fseek(in.f, static_cast<int>(buffered));
            count(in, buffered);
            n -= buffered;
        } else if ((c = pack_getc(in.f)) != EOF) {
            const unsigned char byte = static_cast<unsigned char>(c);
            copy_bytes(in.copy, &byte, 1);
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
    // Claims add up over the whole check and are never given back, so once below zero every later
    // claim fails too.
    in.walk->memory -= bytes;
    return in.walk->memory >= 0;
}

std::int64_t bitmap_memory(std::int64_t w, std::int64_t h)
{
    constexpr std::int64_t ROW_POINTER = 8, LARGEST_PIXEL = 4, BITMAP_HEADER = 128;
    // For 640 by 480: 2 * (1228800 + 3856 + 128) = 2465568 bytes.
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
    // Bytes 12 34 (hex) give 0x1234 big-endian and 0x3412 little-endian; `n` may be at most 4, the
    // size of `b`.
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
    // One unprintable byte turns the whole id to hex, so messages carry no control characters;
    // 0x424D5020 gives 'BMP '.
    if (std::all_of(c, c + 4, [](unsigned char x) { return x >= 0x20 && x < 0x7f; }))
        std::snprintf(text, sizeof text, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(type));
    return text;
}
