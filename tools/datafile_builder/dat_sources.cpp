/*
 * Turns the film's objects into WAV and PCX files held in memory. dat_source_files walks the
 * objects by position and names each one from the FILM_OBJECTS role at the same position, so the
 * two must agree in order. Samples go through wav_of, while bitmaps and palettes both end in
 * pcx_of. Each file also adds a line to the list that becomes objects.txt.
 */
#include "dat_sources.h"

#include <allegro.h>

#include <cctype>
#include <cstdint>

#include "memory_packfile.h"
#include "resources/datafile_layout.h"

namespace {

// Writes the low byte first, as WAV requires, whatever the host's byte order; bits above 16 are
// dropped. 0x1234 becomes 34 12.
void put16(std::string &out, std::uint32_t v)
{
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string &out, std::uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// PCM WAV as the library's samples hold it: 8-bit unsigned, or 16-bit,
// which the library keeps unsigned and WAV stores signed.
std::string wav_of(const SAMPLE *s)
{
    const std::uint32_t channels = s->stereo ? 2 : 1;
    const std::uint32_t bytes_per_value = s->bits == 8 ? 1 : 2;
    // Allegro's len counts sample frames, so stereo doubles the number of values.
    const std::uint32_t values = static_cast<std::uint32_t>(s->len) * channels;
    const std::uint32_t data_bytes = values * bytes_per_value;
    std::string out = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8, plus the data. 1000
    // data bytes give 1036.
    put32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);   // PCM
    put16(out, channels);
    put32(out, static_cast<std::uint32_t>(s->freq));
    put32(out, static_cast<std::uint32_t>(s->freq) * channels * bytes_per_value);
    put16(out, channels * bytes_per_value);
    put16(out, bytes_per_value * 8);
    out += "data";
    put32(out, data_bytes);
    if (bytes_per_value == 1) {
        out.append(static_cast<const char *>(s->data), values);
    } else {
        const auto *words = static_cast<const unsigned short *>(s->data);
        // Flipping the top bit turns the unsigned midpoint 0x8000 into 0, and 0 into 0x8000, which
        // WAV reads as -32768.
        for (std::uint32_t i = 0; i < values; ++i)
            put16(out, words[i] ^ 0x8000u);
    }
    return out;
}

// Succeeds only if the save reports success and the memory file never ran out of room. The bytes
// are moved out after the close, and replace the contents of out even on failure.
bool pcx_of(BITMAP *picture, const RGB *palette, std::string &out)
{
    memory_file file;
    PACKFILE *f = open_memory_packfile(file);
    const bool saved = f && save_pcx_pf(f, picture, palette) == 0;
    pack_fclose(f);
    out = std::move(file.bytes);
    return saved && !file.out_of_memory;
}

// dat takes a palette from the palette of a picture file.
bool palette_pcx_of(const RGB *palette, std::string &out)
{
    // Only the palette matters, so one pixel will do; asking for 8 bits makes the picture paletted
    // whatever the current colour depth.
    BITMAP *dot = create_bitmap_ex(8, 1, 1);
    if (!dot)
        return false;
    clear_to_color(dot, 0);
    const bool ok = pcx_of(dot, palette, out);
    destroy_bitmap(dot);
    return ok;
}

}  // namespace

// Drops a leading "the ", lowercases letters, removes apostrophes and turns each other run of
// characters into one underscore, with none at either end. "the pin's click (loud)" becomes
// "pins_click_loud". A role without letters or digits gives an empty stem.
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

// palette_of must return an index into objects, and is asked only about bitmaps. count must not
// exceed the entries in FILM_OBJECTS.
bool dat_source_files(const datafile_object *objects, int count, int (*palette_of)(int bitmap_position),
                      std::vector<named_bytes> &files, std::string &why)
{
    std::string list;
    for (int position = 0; position < count; ++position) {
        const datafile_object &o = objects[position];
        const std::string stem = file_stem(FILM_OBJECTS[position].role);
        named_bytes file;
        std::string dat_type;
        bool ok = true;
        switch (o.type) {
        case DAT_SAMPLE:
            file.name = stem + ".wav", dat_type = "SAMP";
            file.bytes = wav_of(static_cast<const SAMPLE *>(o.data));
            break;
        case DAT_BITMAP:
            file.name = stem + ".pcx", dat_type = "BMP";
            ok = pcx_of(static_cast<BITMAP *>(const_cast<void *>(o.data)),
                        static_cast<const RGB *>(objects[palette_of(position)].data), file.bytes);
            break;
        // Any type other than a sample or bitmap is taken to be a palette.
        default:
            file.name = stem + ".pcx", dat_type = "PAL";
            ok = palette_pcx_of(static_cast<const RGB *>(o.data), file.bytes);
            break;
        }
        // Only the PCX cases can clear ok. Files pushed before the failure stay in the vector,
        // without objects.txt.
        if (!ok) {
            why = "out of memory for " + file.name;
            return false;
        }
        list += file.name + " " + dat_type + "\n";
        files.push_back(std::move(file));
    }
    // Added after the loop, when the list holds a line for every object, such as "sprite_sheet.pcx
    // BMP".
    files.push_back({"objects.txt", list});
    return true;
}
