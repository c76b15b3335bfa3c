// varo-datafile-check-bench: what the datafile check costs against the
// library's own load_datafile, measured side by side (alternating, a few
// rounds, medians) in one run, on the datafile as built (its whole stream
// packed) and on a copy of it that is not packed. Also the player's whole
// guarded load (snapshot, check writing out what it read, load of that)
// against the plain load. Not a
// test: the figures depend on the machine and on what else runs on it, so
// the load average is printed too.
//
// usage: varo-datafile-check-bench [--rounds N] [DATAFILE]   (under VARO_DATAFILE_PASSWORD)

#include <allegro.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_password.h"
#include "datafile_loader/datafile_snapshot.h"

namespace {

constexpr int DEFAULT_ROUNDS = 15;

double milliseconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same stream as `packed`, stored without packing, under the same password.
bool write_unpacked_copy(const char *packed, const std::string &copy)
{
    PACKFILE *in = pack_fopen(packed, F_READ_PACKED);
    PACKFILE *out = in ? pack_fopen(copy.c_str(), F_WRITE_NOPACK) : nullptr;
    if (!out) {
        pack_fclose(in);
        return false;
    }
    std::vector<unsigned char> piece(1 << 16);
    long got;
    while ((got = pack_fread(piece.data(), static_cast<long>(piece.size()), in)) > 0)
        pack_fwrite(piece.data(), got, out);
    pack_fclose(in);
    return pack_fclose(out) == 0;
}

struct timings {
    std::vector<double> copy, check, load, guarded;
};

bool time_once(const char *path, timings &t)
{
    auto start = std::chrono::steady_clock::now();
    datafile_snapshot snapshot;
    std::string why;
    const bool taken = take_snapshot(path, snapshot, why);
    t.copy.push_back(milliseconds_since(start));

    start = std::chrono::steady_clock::now();
    const bool valid = taken && check_snapshot(snapshot, datafile_password()).valid;
    t.check.push_back(milliseconds_since(start));

    start = std::chrono::steady_clock::now();
    DATAFILE *plain = load_datafile(path);
    t.load.push_back(milliseconds_since(start));
    unload_datafile(plain);

    start = std::chrono::steady_clock::now();
    DATAFILE *guarded = load_film_datafile(path, datafile_password());
    t.guarded.push_back(milliseconds_since(start));
    unload_datafile(guarded);
    return valid && plain && guarded;
}

std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one.empty() ? "unknown" : one + " (1 min), " + five + " (5 min)";
}

}  // namespace

int main(int argc, char *argv[])
{
    int rounds = DEFAULT_ROUNDS;
    const char *path = VARO_DATAFILE_PATH;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (argv[i][0] != '-')
            path = argv[i];
        else {
            std::fprintf(stderr, "usage: varo-datafile-check-bench [--rounds N] [DATAFILE]\n");
            return 2;
        }
    }
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(datafile_password());

    const std::string copy =
        (std::filesystem::temp_directory_path() / ("varo-unpacked-" + std::to_string(getpid()) + ".varo")).string();
    if (!write_unpacked_copy(path, copy)) {
        std::fprintf(stderr, "varo-datafile-check-bench: cannot read %s\n", path);
        return 1;
    }
    const struct {
        const char *name;
        std::string path;
    } files[] = {{"as built (packed)", path}, {"not packed", copy}};
    timings t[2];
    bool all_loaded = true;
    for (int round = 0; round < rounds; ++round)
        for (int f = 0; f < 2; ++f)
            all_loaded = time_once(files[f].path.c_str(), t[f]) && all_loaded;
    std::remove(copy.c_str());
    if (!all_loaded) {
        std::fprintf(stderr, "varo-datafile-check-bench: %s was refused or did not load\n", path);
        return 1;
    }

    std::printf("Datafile check against load_datafile, medians of %d rounds (machine load %s)\n", rounds,
                load_average().c_str());
    std::printf("%-18s %9s %9s %9s %11s %12s %13s\n", "datafile", "copy ms", "check ms", "load ms", "check/load",
                "guarded ms", "guarded/load");
    for (int f = 0; f < 2; ++f) {
        const double copying = median(t[f].copy), check = median(t[f].check), load = median(t[f].load),
                     guarded = median(t[f].guarded);
        std::printf("%-18s %9.2f %9.2f %9.2f %11.2f %12.2f %13.2f\n", files[f].name, copying, check, load,
                    check / load, guarded, guarded / load);
    }
    std::printf("copy: the snapshot of the file; check: the walk of that snapshot; load: load_datafile of the\n"
                "file itself; guarded: the player's load: the copy, the walk writing out what it read, and\n"
                "load_datafile of that\n");
    return 0;
}
