/*
 * Moves a chunk_reader forward through bytes already held in memory, turning them into numbers and
 * charging them to limits shared through its walk. Each read or skip first passes a check against
 * the chunk's remaining length and the byte budget, then goes through one routine that copies,
 * records and counts. A refused request leaves the position alone, while one that runs out of held
 * bytes consumes what there was and sets a flag on the walk. Memory claims draw on a separate
 * allowance.
 */
#include "datafile_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

void count(chunk_reader &in, std::int64_t got)
{
    // The budget is charged even for an unbounded chunk, whose `left` must keep its marker value.
    in.walk->budget -= got;
    if (in.left != UNBOUNDED)
        in.left -= got;
}

// Takes `n` bytes, or as many as the chunk holds: false when it holds fewer.
bool take(chunk_reader &in, std::int64_t n, void *to)
{
    const std::int64_t held = in.end - in.at;
    const std::int64_t got = std::min(n, held);
    if (to)
        std::memcpy(to, in.at, static_cast<std::size_t>(got));
    // Skipped bytes are recorded too, so the checked copy has no gaps where a caller only stepped
    // over data.
    if (in.checked)
        in.checked->insert(in.checked->end(), in.at, in.at + got);
    in.at += got;
    count(in, got);
    if (got == n)
        return true;
    // Held bytes stop at the budget only when the stream had more.
    (in.cut ? in.walk->over_budget : in.walk->delivered_short) = true;
    return false;
}

bool allowed(chunk_reader &in, std::int64_t n)
{
    // A negative count is refused here: an RLE sprite declaring 10 bytes whose rows took 12 asks
    // to skip -2, and fails.
    if (n < 0 || n > in.left)
        return false;
    // Tested after the chunk's length, so over_budget is set only for a request the chunk itself
    // could satisfy.
    if (n > in.walk->budget) {
        in.walk->over_budget = true;
        return false;
    }
    return true;
}

}  // namespace

bool at_chunk_end(const chunk_reader &in)
{
    return in.left == 0 || in.at == in.end;
}

void append_m32(std::vector<unsigned char> *bytes, std::uint32_t v)
{
    if (!bytes)
        return;
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    bytes->insert(bytes->end(), b, b + sizeof b);
}

// Overwrites four bytes in place without growing the vector, so at + 3 must already be inside it.
void rewrite_m32(std::vector<unsigned char> &bytes, std::size_t at, std::uint32_t v)
{
    bytes[at] = static_cast<unsigned char>(v >> 24);
    bytes[at + 1] = static_cast<unsigned char>(v >> 16);
    bytes[at + 2] = static_cast<unsigned char>(v >> 8);
    bytes[at + 3] = static_cast<unsigned char>(v);
}

bool read_bytes(chunk_reader &in, void *to, std::size_t n)
{
    const auto wanted = static_cast<std::int64_t>(n);
    return allowed(in, wanted) && take(in, wanted, to);
}

bool skip_bytes(chunk_reader &in, std::int64_t n)
{
    return allowed(in, n) && take(in, n, nullptr);
}

bool claim_memory(chunk_reader &in, std::int64_t bytes)
{
    // A refused claim stays deducted, so later claims on the same walk fail as well.
    in.walk->memory -= bytes;
    return in.walk->memory >= 0;
}

std::int64_t bitmap_memory(std::int64_t w, std::int64_t h)
{
    constexpr std::int64_t ROW_POINTER = 8, LARGEST_PIXEL = 4, BITMAP_HEADER = 128;
    // For 10x2 this is 2 * (80 + 32 + 128) = 480 bytes.
    return 2 * (w * h * LARGEST_PIXEL + (h + 2) * ROW_POINTER + BITMAP_HEADER);
}

namespace {

// `n` bytes as one number, first byte most significant or least.
bool read_number(chunk_reader &in, std::size_t n, bool big_endian, std::uint32_t &v)
{
    // Room for four bytes, so `n` must not exceed 4. Least significant first, 1F F8 is taken from
    // the back and gives 0xF81F.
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
    // One unprintable byte switches the whole type to hexadecimal, keeping control characters out
    // of messages.
    if (std::all_of(c, c + 4, [](unsigned char x) { return x >= 0x20 && x < 0x7f; }))
        std::snprintf(text, sizeof text, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else
        std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(type));
    return text;
}
