// Decoding through the library's public calls only: its packfile reader for
// the file as a whole, and its unpacker, reading from memory, for a chunk
// compressed alone.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include "datafile_check.h"
#include "datafile_snapshot.h"
#include "datafile_walk.h"

namespace {

// A quarter megabyte decodes in a few milliseconds: the web page gets its
// turn between pieces (datafile_check_pause).
constexpr std::size_t DECODE_PIECE = std::size_t{1} << 18;

// Packed bytes in memory, read by the library's unpacker one at a time.
struct packed_bytes {
    // The callbacks move this forward as they hand bytes out, and unpack_chunk reads it afterwards
    // to tell how much was consumed.
    const unsigned char *at;
    const unsigned char *end;
};

int packed_getc(void *from)
{
    auto *p = static_cast<packed_bytes *>(from);
    // The bytes are unsigned, so 0xFF comes back as 255 and can't be mistaken for EOF.
    return p->at < p->end ? *p->at++ : EOF;
}

long packed_fread(void *to, long n, void *from)
{
    auto *p = static_cast<packed_bytes *>(from);
    const auto got = static_cast<long>(std::min<std::ptrdiff_t>(n, p->end - p->at));
    std::copy(p->at, p->at + got, static_cast<unsigned char *>(to));
    p->at += got;
    return got;
}

int packed_feof(void *from)
{
    const auto *p = static_cast<packed_bytes *>(from);
    return p->at >= p->end;
}

// The source is only read, in order, so the other operations are stubs. Closing has nothing to
// release, as the bytes belong to the caller.
int no_close(void *) { return 0; }
int no_ungetc(int, void *) { return EOF; }
int no_putc(int, void *) { return EOF; }
long no_fwrite(const void *, long, void *) { return 0; }
int no_fseek(void *, int) { return -1; }
int no_error(void *) { return 0; }

const PACKFILE_VTABLE PACKED_BYTES = {no_close, packed_getc,  no_ungetc, packed_fread, no_putc,
                                      no_fwrite, no_fseek, packed_feof, no_error};

}  // namespace

bool decode_snapshot(const datafile_snapshot &snapshot, decoded_file &file)
{
    // The caller reads errno after a failure to tell a system error from a file that doesn't open,
    // so a stale value must not survive.
    errno = 0;
    PACKFILE *f = open_snapshot_packfile(snapshot);
    if (!f)
        return false;
    const auto most = static_cast<std::size_t>(MAX_WALKED_BYTES);
    for (;;) {
        const std::size_t had = file.bytes.size();
        const std::size_t wanted = std::min(DECODE_PIECE, most - had);
        if (wanted == 0) {
            // The limit is reached. One more byte tells a file that ends exactly here from one
            // that goes on, which is marked as cut.
            file.cut = pack_getc(f) != EOF;
            break;
        }
        file.bytes.resize(had + wanted);
        const long got = pack_fread(file.bytes.data() + had, static_cast<long>(wanted), f);
        file.bytes.resize(had + static_cast<std::size_t>(std::max(got, 0L)));
        if (got < static_cast<long>(wanted))
            break;
        if (datafile_check_pause)
            datafile_check_pause();
    }
    pack_fclose(f);
    return true;
}

// Returns the packed bytes consumed, or -1 if the unpacker could not be set up. A chunk that runs
// out early isn't an error here: `into` is just shorter than `size`.
std::int64_t unpack_chunk(const unsigned char *from, const unsigned char *end, std::int64_t size,
                          std::vector<unsigned char> &into)
{
    packed_bytes packed{from, end};
    PACKFILE *source = pack_fopen_vtable(&PACKED_BYTES, &packed);
    LZSS_UNPACK_DATA *state = create_lzss_unpack_data();
    const bool opened = source && state;
    while (opened && static_cast<std::int64_t>(into.size()) < size) {
        const std::size_t had = into.size();
        const std::int64_t still = size - static_cast<std::int64_t>(had);
        // Memory grows with what really unpacks, not with the declared size. For 600000 bytes the
        // pieces are 262144, 262144 and 75712, and `state` carries the unpacker's position from
        // one to the next.
        const auto wanted = static_cast<int>(std::min<std::int64_t>(DECODE_PIECE, still));
        into.resize(had + static_cast<std::size_t>(wanted));
        const int got = lzss_read(source, state, wanted, into.data() + had);
        into.resize(had + static_cast<std::size_t>(std::max(got, 0)));
        if (got < wanted)
            break;
    }
    if (state)
        free_lzss_unpack_data(state);
    if (source)
        pack_fclose(source);
    return opened ? packed.at - from : -1;
}
