// libFuzzer target over the path the player takes with data.varo: the check
// of the decoded stream, then the library's loader on whatever it passes.
//
// The input is a decoded datafile stream, with one shorthand so that small
// inputs can stand for full-size films: the five bytes "\0BLB" + c stand for
// a run of pixels, as many as the sprite sheet has (c even) or the title
// picture has (c odd), all of value c. Without it nothing under 2 MB could
// ever pass the check and reach the loader.
//
// Each input is also written to disk as the packed body of a would-be
// data.varo, behind a true packed-file header, which puts the packfile
// layer (decryption, unpacking) under the fuzzer too.

#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "resources/datafile_check.h"
#include "resources/datafile_layout.h"

namespace {

constexpr unsigned char BLOB_TOKEN[] = {0, 'B', 'L', 'B'};
constexpr int MAX_BLOBS = 4;
constexpr const char *FUZZ_PASSWORD = "fuzzing";

std::string scratch_path;
unsigned char packed_header[4];   // what a packed file begins with under the password

std::vector<unsigned char> expanded(const std::uint8_t *data, std::size_t size)
{
    std::vector<unsigned char> out;
    int blobs = 0;
    for (std::size_t i = 0; i < size;) {
        if (blobs < MAX_BLOBS && i + sizeof BLOB_TOKEN < size &&
            std::memcmp(data + i, BLOB_TOKEN, sizeof BLOB_TOKEN) == 0) {
            const unsigned char value = data[i + sizeof BLOB_TOKEN];
            const std::size_t n = value % 2 == 0 ? std::size_t{SHEET_MIN_WIDTH} * SHEET_MIN_HEIGHT
                                                 : std::size_t{TITLE_MIN_WIDTH} * TITLE_MIN_HEIGHT;
            out.insert(out.end(), n, value);
            i += sizeof BLOB_TOKEN + 1;
            ++blobs;
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

void write_file(const void *bytes, std::size_t size, bool through_packfile)
{
    if (through_packfile) {
        // Encrypted under the password but not packed: quick to write.
        PACKFILE *f = pack_fopen(scratch_path.c_str(), F_WRITE_NOPACK);
        if (!f)
            std::abort();
        pack_fwrite(bytes, static_cast<long>(size), f);
        pack_fclose(f);
        return;
    }
    FILE *f = std::fopen(scratch_path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(packed_header, 1, sizeof packed_header, f);
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        std::abort();
    set_color_depth(8);
    packfile_password(FUZZ_PASSWORD);
    const std::string name = "varo-fuzz-" + std::to_string(getpid()) + ".varo";
    scratch_path = (std::filesystem::temp_directory_path() / name).string();
    PACKFILE *empty = pack_fopen(scratch_path.c_str(), F_WRITE_PACKED);
    if (!empty)
        std::abort();
    pack_fclose(empty);
    FILE *f = std::fopen(scratch_path.c_str(), "rb");
    if (!f || std::fread(packed_header, 1, sizeof packed_header, f) != sizeof packed_header)
        std::abort();
    std::fclose(f);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<unsigned char> stream = expanded(data, size);
    // A refused stream never reaches the loader: the player's path would
    // check the same bytes again and refuse them again.
    if (film_datafile_bytes_are_sound(stream.data(), stream.size())) {
        write_file(stream.data(), stream.size(), true);
        DATAFILE *film = load_film_datafile(scratch_path.c_str());
        // A sound file the loader then refuses would be a gap in the check
        // worth knowing about, though not a danger.
        if (!film) {
            std::fprintf(stderr, "the check passed a stream the library's loader refused\n");
            std::abort();
        }
        unload_datafile(film);
    }

    write_file(data, size, false);
    unload_datafile(load_film_datafile(scratch_path.c_str()));
    return 0;
}
