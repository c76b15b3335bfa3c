// libFuzzer target over the path the player takes with data.varo: the check,
// then the library's loader on whatever the check passes.
//
// The input is a decoded datafile stream. It is checked twice, in memory,
// as the whole of two files: stored as it is, and taken as the packed body
// of a packed file, which puts the library's unpacking under the fuzzer too.
// Only a file the check passes goes to disk and through the player's load,
// whose loader must then take exactly the objects that load's check listed.
//
// This build checks films at a small scale (FUZZING_BUILD_MODE_UNSAFE_FOR_
// PRODUCTION), so that inputs of a few kilobytes can be whole films.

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

#include "datafile_loader/datafile_check.h"

namespace {

std::string scratch_path;
std::vector<unsigned char> stored_header;   // a file stored as it is, with no password
std::vector<unsigned char> packed_header;   // a packed file, with no password

std::vector<unsigned char> header_of(const char *mode)
{
    PACKFILE *empty = pack_fopen(scratch_path.c_str(), mode);
    if (!empty)
        std::abort();
    pack_fclose(empty);
    std::vector<unsigned char> header(4);
    FILE *f = std::fopen(scratch_path.c_str(), "rb");
    if (!f || std::fread(header.data(), 1, header.size(), f) != header.size())
        std::abort();
    std::fclose(f);
    return header;
}

int object_count(const DATAFILE *d)
{
    int n = 0;
    while (d[n].type != DAT_END)
        ++n;
    return n;
}

void check_and_load(const std::vector<unsigned char> &header, const std::uint8_t *data, std::size_t size)
{
    std::vector<unsigned char> file = header;
    file.insert(file.end(), data, data + size);
    const datafile_report report = check_film_datafile_bytes(file.data(), file.size(), nullptr);
    if (!report.valid)
        return;
    FILE *f = std::fopen(scratch_path.c_str(), "wb");
    if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size() || std::fclose(f) != 0)
        std::abort();
    // The load checks the file again, and the library's unpacker may make
    // other bytes of a damaged chunk each time: what counts is that the
    // loader takes whatever that check passed, and all of it.
    datafile_report loaded;
    DATAFILE *film = load_film_datafile(scratch_path.c_str(), nullptr, &loaded);
    if (loaded.valid && !film) {
        std::fprintf(stderr, "the check passed a file the library's loader refused\n");
        std::abort();
    }
    if (film && static_cast<std::size_t>(object_count(film)) != loaded.objects.size()) {
        std::fprintf(stderr, "the loader read %d objects where the check listed %zu\n", object_count(film),
                     loaded.objects.size());
        std::abort();
    }
    unload_datafile(film);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        std::abort();
    set_color_depth(8);
    packfile_password(nullptr);
    const std::string name = "varo-fuzz-" + std::to_string(getpid()) + ".varo";
    scratch_path = (std::filesystem::temp_directory_path() / name).string();
    stored_header = header_of(F_WRITE_NOPACK);
    packed_header = header_of(F_WRITE_PACKED);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    check_and_load(stored_header, data, size);
    check_and_load(packed_header, data, size);
    return 0;
}
