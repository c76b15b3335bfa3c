#include "datafile_writer.h"

#include <cstdint>

#include "memory_packfile.h"

namespace {

void write_sample(PACKFILE *f, const SAMPLE *s)
{
    const int channels = s->stereo ? 2 : 1;
    pack_mputw(s->stereo ? -s->bits : s->bits, f);
    pack_mputw(static_cast<int>(s->freq), f);
    pack_mputl(static_cast<long>(s->len), f);
    const long count = static_cast<long>(s->len) * channels;
    if (s->bits == 8) {
        pack_fwrite(s->data, count, f);
    } else {
        // The library keeps 16-bit samples unsigned and stores them signed, little-endian.
        const auto *words = static_cast<const unsigned short *>(s->data);
        for (long i = 0; i < count; ++i)
            pack_iputw(words[i] ^ 0x8000, f);
    }
}

void write_bitmap(PACKFILE *f, BITMAP *b)
{
    pack_mputw(8, f);
    pack_mputw(b->w, f);
    pack_mputw(b->h, f);
    for (int y = 0; y < b->h; ++y)
        pack_fwrite(b->line[y], b->w, f);
}

void write_palette(PACKFILE *f, const RGB *p)
{
    for (int i = 0; i < PAL_SIZE; ++i) {
        pack_putc(p[i].r, f);
        pack_putc(p[i].g, f);
        pack_putc(p[i].b, f);
        pack_putc(0, f);   // the filler, always 0 so two builds agree
    }
}

void put_m32(std::string &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((v >> shift) & 0xff);
}

// `bytes` through the library's compressor, as a packed file holds them.
bool compressed(const std::string &bytes, memory_file &out)
{
    LZSS_PACK_DATA *state = create_lzss_pack_data();
    PACKFILE *f = state ? open_memory_packfile(out) : nullptr;
    std::string copy = bytes;   // lzss_write takes a buffer it may not change, but not as const
    const bool ok = f && lzss_write(f, state, static_cast<int>(copy.size()),
                                    reinterpret_cast<unsigned char *>(copy.data()), TRUE) == 0;
    pack_fclose(f);
    if (state)
        free_lzss_pack_data(state);
    return ok && !out.out_of_memory;
}

// One object's body as the library stores it.
bool body_of(const datafile_object &o, memory_file &out)
{
    PACKFILE *f = open_memory_packfile(out);
    if (!f)
        return false;
    switch (o.stored ? DAT_DATA : o.type) {
    case DAT_SAMPLE: write_sample(f, static_cast<const SAMPLE *>(o.data)); break;
    case DAT_BITMAP: write_bitmap(f, static_cast<BITMAP *>(const_cast<void *>(o.data))); break;
    case DAT_PALETTE: write_palette(f, static_cast<const RGB *>(o.data)); break;
    default: pack_fwrite(o.data, static_cast<long>(o.size), f); break;
    }
    pack_fclose(f);
    return !out.out_of_memory;
}

// The password as the library keeps it: its characters read in the
// library's text encoding, each cut to a byte, at most 255 of them.
std::string password_as_kept(const char *password)
{
    std::string kept;
    if (!password)
        return kept;
    for (int c = ugetxc(&password); c != 0 && kept.size() < 255; c = ugetxc(&password))
        kept += static_cast<char>(c);
    // It is a C string to the library: a character cut to a zero byte ends it.
    return kept.substr(0, kept.find('\0'));
}

// The library's packfile password: a magic number turned by a mask drawn
// from the password, and then every byte of the file, magic included,
// XORed with the password's bytes in turn.
std::uint32_t encrypted_magic(std::uint32_t magic, const std::string &password)
{
    if (password.empty())
        return magic;
    // The library widens each character as a signed char.
    auto widened = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<signed char>(password[i])); };
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < password.size(); ++i)
        mask ^= widened(i) << ((i & 3) * 8);
    for (std::size_t i = 0, at = 0; i < 4; ++i) {
        mask ^= widened(at++) << (24 - i * 8);
        if (at == password.size())
            at = 0;
    }
    return magic ^ mask ^ 42;
}

void encrypt(std::string &bytes, const std::string &password)
{
    if (password.empty())
        return;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ password[i % password.size()]);
}

}  // namespace

std::string datafile_bytes(const std::vector<datafile_object> &objects, const char *password,
                           datafile_packing packing)
{
    const bool each_object = packing == datafile_packing::each_object;
    std::string stream;
    put_m32(stream, DAT_MAGIC);
    put_m32(stream, static_cast<std::uint32_t>(objects.size()));
    for (const datafile_object &o : objects) {
        memory_file body, packed;
        if (!body_of(o, body) || (each_object && !compressed(body.bytes, packed)))
            return {};
        const std::string &chunk = each_object ? packed.bytes : body.bytes;
        const auto plain_size = static_cast<std::uint32_t>(body.bytes.size());
        put_m32(stream, static_cast<std::uint32_t>(o.type));
        put_m32(stream, static_cast<std::uint32_t>(chunk.size()));
        // A compressed chunk says so by a negative size.
        put_m32(stream, each_object ? 0u - plain_size : plain_size);
        stream += chunk;
    }

    const std::string kept = password_as_kept(password);
    std::string file;
    put_m32(file, encrypted_magic(static_cast<std::uint32_t>(each_object ? F_NOPACK_MAGIC : F_PACK_MAGIC), kept));
    if (each_object) {
        file += stream;
    } else {
        memory_file packed;
        if (!compressed(stream, packed))
            return {};
        file += packed.bytes;
    }
    encrypt(file, kept);
    return file;
}
