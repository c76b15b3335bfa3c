// varo-fuzz-seeds FOLDER: writes the datafile fuzzer's first inputs, decoded
// streams of films at the small scale a fuzzing build checks them: sound
// ones, with each object compressed on its own or one more object of some
// kind after the twelve, and ones that each break one rule.

// The scale of a fuzzing build's films; nothing else of the check is used.
#define FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
#include "datafile_loader/datafile_walk.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus/datafile_corpus.h"

namespace {

using object_maker = byte_string (*)(std::uint32_t, const byte_string &);

// Builds one object per entry of FILM_OBJECTS, in order, so a place in the vector is also a
// position such as DAT_SHEET and main can swap out one object by index. `make` wraps each body:
// object_bytes stores it as it is, compressed_object_bytes packs it.
std::vector<byte_string> film(object_maker make = object_bytes)
{
    std::vector<byte_string> objects;
    for (int i = 0; i < FILM_OBJECT_COUNT; ++i) {
        // There is no default case: a kind not handled here would add nothing and shift every
        // later object down one position.
        switch (FILM_OBJECTS[i].kind) {
        case object_kind::sample: objects.push_back(make(DAT_SAMPLE, sample_body(8, false, 16))); break;
        case object_kind::palette: objects.push_back(make(DAT_PALETTE, palette_body(63))); break;
        case object_kind::bitmap:
            objects.push_back(make(DAT_BITMAP, i == DAT_SHEET ? bitmap_body(8, SHEET_NEEDS_W, SHEET_NEEDS_H)
                                                             : bitmap_body(8, TITLE_NEEDS_W, TITLE_NEEDS_H)));
            break;
        }
    }
    return objects;
}

// The extra goes last, so the film's own objects keep their positions.
std::vector<byte_string> film_and(const byte_string &extra)
{
    std::vector<byte_string> objects = film();
    objects.push_back(extra);
    return objects;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: varo-fuzz-seeds FOLDER\n");
        return 2;
    }
    // This has to come before the seed list, since compressed_object_bytes and
    // every_kind_of_object need the library started.
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(nullptr);

    std::vector<std::pair<std::string, byte_string>> seeds = {
        {"film", datafile_stream(film())},
        {"film_compressed", datafile_stream(film(compressed_object_bytes))},
        {"film_with_names", [] {
             std::vector<byte_string> objects = film();
             // Each property is joined to the front of its object in the same element, so the
             // vector still holds one element per object.
             for (byte_string &o : objects) {
                 byte_string named = name_property("NAME");
                 append(named, o);
                 o = named;
             }
             return datafile_stream(objects);
         }()},
        {"eleven_objects", [] {
             std::vector<byte_string> objects = film();
             objects.pop_back();
             return datafile_stream(objects);
         }()},
        {"sheet_too_narrow", [] {
             std::vector<byte_string> objects = film();
             // One column short at full height, so the width is the only thing wrong.
             objects[DAT_SHEET] = object_bytes(DAT_BITMAP, bitmap_body(8, SHEET_NEEDS_W - 1, SHEET_NEEDS_H));
             return datafile_stream(objects);
         }()},
        {"palette_too_bright", [] {
             std::vector<byte_string> objects = film();
             // Palette components are six-bit, 0 to 63, so 64 is the first value out of range.
             objects[DAT_FILM_PALETTE] = object_bytes(DAT_PALETTE, palette_body(64));
             return datafile_stream(objects);
         }()},
        {"nested_too_deep", datafile_stream(film_and(nested(17)))},
        {"midi_track_past_end", [] {
             byte_string midi = midi_body({40});
             // The first track's length follows the two-byte divisions field, at offset 2. It now
             // claims 400 bytes where the track has 40, more than the whole body holds.
             set_m32(midi, 2, 400);
             return datafile_stream(film_and(object_bytes(DAT_MIDI, midi)));
         }()},
        {"rle_past_declared_size",
         datafile_stream(film_and(object_bytes(DAT_RLE_SPRITE, rle_sprite_body(16, 12, 6, 20))))},
    };
    int n = 0;
    // The number in the name is the object's place in every_kind_of_object, so reordering that
    // list renames these seeds.
    for (const byte_string &extra : every_kind_of_object())
        seeds.push_back({"film_and_kind_" + std::to_string(n++), datafile_stream(film_and(extra))});

    // Streams are written bare, because the fuzz target puts the packfile header in front itself.
    // The first failed write ends the run, leaving earlier seeds in the folder.
    for (const auto &[name, stream] : seeds)
        if (!write_bytes(std::string(argv[1]) + "/" + name, stream)) {
            std::fprintf(stderr, "varo-fuzz-seeds: cannot write into %s\n", argv[1]);
            return 1;
        }
    return 0;
}
