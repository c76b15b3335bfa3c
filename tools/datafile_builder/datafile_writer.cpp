#include "datafile_writer.h"

#include <cstdio>
#include <string>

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

}  // namespace

bool write_datafile(const char *path, const std::vector<datafile_object> &objects, datafile_packing packing)
{
    const std::string partial = std::string(path) + ".partial";
    const bool each_object = packing == datafile_packing::each_object;
    PACKFILE *f = pack_fopen(partial.c_str(), each_object ? F_WRITE_NOPACK : F_WRITE_PACKED);
    if (!f)
        return false;
    pack_mputl(DAT_MAGIC, f);
    pack_mputl(static_cast<long>(objects.size()), f);
    for (const datafile_object &o : objects) {
        pack_mputl(o.type, f);
        PACKFILE *chunk = pack_fopen_chunk(f, each_object);
        if (!chunk) {
            pack_fclose(f);
            std::remove(partial.c_str());
            return false;
        }
        f = chunk;
        switch (o.stored ? DAT_DATA : o.type) {
        case DAT_SAMPLE: write_sample(f, static_cast<const SAMPLE *>(o.data)); break;
        case DAT_BITMAP: write_bitmap(f, static_cast<BITMAP *>(const_cast<void *>(o.data))); break;
        case DAT_PALETTE: write_palette(f, static_cast<const RGB *>(o.data)); break;
        default: pack_fwrite(o.data, static_cast<long>(o.size), f); break;
        }
        f = pack_fclose_chunk(f);
        if (!f) {
            std::remove(partial.c_str());
            return false;
        }
    }
    const bool ok = !pack_ferror(f);
    if (pack_fclose(f) != 0 || !ok || std::rename(partial.c_str(), path) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}
