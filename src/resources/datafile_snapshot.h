// A private file of bytes that nothing else can change once written: the
// library reads it, as often as it likes, and always reads the same bytes.
// The check reads the datafile from one (a copy taken once) and writes what
// it checked into another, which the loader then reads.
//
// It never has a name another program could come upon, so that however the
// player ends, killed or crashed, no readable copy outlives it. On Linux it
// is a sealed memory file; where there is none, a file with no name in the
// temporary folder (unnamed at birth, or unlinked at once where the file
// system cannot do that). The library opens either through /proc/self/fd.
// On Windows it is a temporary file that the system deletes when its one
// handle is closed, by the program or by the end of the process; nobody
// else may open it. The library opens files by name without the sharing
// such a file demands, so it reads this one through the program's handle.
// In a web page the copy lies in the page's own memory file system, which
// nothing outside the page can reach.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct datafile_snapshot {
    std::string name;        // Linux: the name the library opens it by, once sealed
    int fd = -1;             // Linux: the memory file or the unnamed file
    void *handle = nullptr;  // Windows: the temporary file
    bool memory = false;     // a memory file, to be sealed
    std::string temporary;   // a web page: the copy's name in the page's own file system

    datafile_snapshot() = default;
    datafile_snapshot(const datafile_snapshot &) = delete;
    datafile_snapshot &operator=(const datafile_snapshot &) = delete;
    ~datafile_snapshot();
};

// Larger files are refused rather than copied.
constexpr std::size_t MAX_SNAPSHOT_BYTES = std::size_t{256} << 20;

// An empty private file to write. False, with `why` in words, on failure.
bool open_snapshot(datafile_snapshot &file, std::string &why);
// Appends, or writes over bytes already written at `at`.
bool append_to_snapshot(datafile_snapshot &file, const void *bytes, std::size_t size);
bool rewrite_in_snapshot(datafile_snapshot &file, std::int64_t at, const void *bytes, std::size_t size);
// No more writes, from anyone; the library can read the file from then on.
bool seal_snapshot(datafile_snapshot &file, std::string &why);

// The sealed file from its start, as pack_fopen(name, F_READ_PACKED) gives
// a file on disk, under the packfile password in force.
PACKFILE *open_snapshot_packfile(const datafile_snapshot &file);
// The library's load_datafile of the sealed file.
DATAFILE *load_snapshot_datafile(const datafile_snapshot &file);

// A sealed copy of the regular file at `path`.
bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why);

// The same from bytes in memory.
bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);

// The fallback where memory files cannot be made or opened by name.
bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);
