// A snapshot: a private file of bytes that nothing else can change once
// written. The library reads it, as often as it likes, and always reads
// the same bytes. The check reads the datafile from one (taken once) and
// writes what it checked into another, which the loader then reads.
//
// It never has a name another program could come upon, so that however the
// player ends, killed or crashed, no readable snapshot outlives it. Each
// platform keeps it its own way, in a file of its own that the build picks:
// on Linux a sealed memory file, or where there is none a file with no name
// in the temporary folder, which the library opens through /proc/self/fd;
// on Windows a temporary file that the system deletes when its one handle
// is closed and that nobody else may open, read through the program's
// handle; in a web page a file in the page's own memory file system, which
// nothing outside the page can reach.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>

struct datafile_snapshot {
    std::string name;        // the name the library opens it by (Linux, web page)
    int fd = -1;             // its descriptor (Linux, web page)
    void *handle = nullptr;  // its handle (Windows)
    bool sealable = false;   // a memory file, sealed once written (Linux)

    datafile_snapshot() = default;
    datafile_snapshot(const datafile_snapshot &) = delete;
    datafile_snapshot &operator=(const datafile_snapshot &) = delete;
    ~datafile_snapshot();
};

// Larger files are refused rather than copied.
constexpr std::size_t MAX_SNAPSHOT_BYTES = std::size_t{256} << 20;

// A snapshot of the regular file at `path`. False, with `why` in words, on
// failure; `no_place` then says whether the system gave no place to keep
// it, rather than the file being missing or unreadable.
bool take_snapshot(const char *path, datafile_snapshot &snapshot, std::string &why, bool *no_place = nullptr);

// The same from bytes in memory, written whole. Its failures are all the
// system's.
bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why);

// The same in a file of the temporary folder, as where there are no memory
// files; on platforms without memory files, snapshot_of_bytes itself.
bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why);

// The snapshot from its start, as pack_fopen(name, F_READ_PACKED) gives a
// file on disk, under the packfile password in force.
PACKFILE *open_snapshot_packfile(const datafile_snapshot &snapshot);
// The library's load_datafile of the snapshot.
DATAFILE *load_snapshot_datafile(const datafile_snapshot &snapshot);
