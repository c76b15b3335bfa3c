#include "dat_sources.h"

#include <allegro.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "resources/datafile_layout.h"

namespace {

void put16(std::ofstream &out, std::uint32_t v)
{
    out.put(static_cast<char>(v & 0xff)).put(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::ofstream &out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// PCM WAV as the library's samples hold it: 8-bit unsigned, or 16-bit,
// which the library keeps unsigned and WAV stores signed.
bool write_wav(const std::string &path, const SAMPLE *s)
{
    const std::uint32_t channels = s->stereo ? 2 : 1;
    const std::uint32_t bytes_per_value = s->bits == 8 ? 1 : 2;
    const std::uint32_t values = static_cast<std::uint32_t>(s->len) * channels;
    const std::uint32_t data_bytes = values * bytes_per_value;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write("RIFF", 4);
    put32(out, 36 + data_bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1);   // PCM
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(s->freq));
    put32(out, static_cast<std::uint32_t>(s->freq) * channels * bytes_per_value);
    put16(out, channels * bytes_per_value);
    put16(out, bytes_per_value * 8);
    out.write("data", 4);
    put32(out, data_bytes);
    if (bytes_per_value == 1) {
        out.write(static_cast<const char *>(s->data), values);
    } else {
        const auto *words = static_cast<const unsigned short *>(s->data);
        for (std::uint32_t i = 0; i < values; ++i)
            put16(out, words[i] ^ 0x8000u);
    }
    return static_cast<bool>(out);
}

// dat takes a palette from the palette of a picture file.
bool write_palette_pcx(const std::string &path, const RGB *palette)
{
    BITMAP *dot = create_bitmap_ex(8, 1, 1);
    if (!dot)
        return false;
    clear_to_color(dot, 0);
    const bool ok = save_pcx(path.c_str(), dot, palette) == 0;
    destroy_bitmap(dot);
    return ok;
}

}  // namespace

std::string file_stem(const char *role)
{
    std::string text = role;
    if (text.rfind("the ", 0) == 0)
        text.erase(0, 4);
    std::string stem;
    for (char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            stem += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (c != '\'' && !stem.empty() && stem.back() != '_')
            stem += '_';
    }
    while (!stem.empty() && stem.back() == '_')
        stem.pop_back();
    return stem;
}

bool export_dat_sources(const std::string &folder, const datafile_object *objects, int count,
                        int (*palette_of)(int bitmap_position), std::string &why)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        why = "cannot make " + folder + ": " + error.message();
        return false;
    }
    std::string list;
    for (int position = 0; position < count; ++position) {
        const datafile_object &o = objects[position];
        const std::string stem = file_stem(FILM_OBJECTS[position].role);
        std::string file, dat_type;
        bool ok = false;
        switch (o.type) {
        case DAT_SAMPLE:
            file = stem + ".wav", dat_type = "SAMP";
            ok = write_wav(folder + "/" + file, static_cast<const SAMPLE *>(o.data));
            break;
        case DAT_BITMAP:
            file = stem + ".pcx", dat_type = "BMP";
            ok = save_pcx((folder + "/" + file).c_str(), static_cast<BITMAP *>(const_cast<void *>(o.data)),
                          static_cast<const RGB *>(objects[palette_of(position)].data)) == 0;
            break;
        default:
            file = stem + ".pcx", dat_type = "PAL";
            ok = write_palette_pcx(folder + "/" + file, static_cast<const RGB *>(o.data));
            break;
        }
        if (!ok) {
            why = "cannot write " + folder + "/" + file;
            return false;
        }
        list += file + " " + dat_type + "\n";
    }
    std::ofstream out(folder + "/objects.txt", std::ios::trunc);
    out << list;
    if (!out) {
        why = "cannot write " + folder + "/objects.txt";
        return false;
    }
    return true;
}
