// A private copy of a datafile that nothing else can change while it is
// checked and then loaded: the library opens it by `name`, twice, and both
// times reads the bytes the file held when the copy was taken.
//
// On Linux the copy is a sealed memory file, opened through /proc/self/fd;
// where that is unavailable, a temporary file only this user can read. On
// Windows it is a temporary file held open with no sharing for writers.
#pragma once

#include <cstddef>
#include <string>

struct datafile_snapshot {
    std::string name;        // what to hand the library; empty until taken
    int fd = -1;             // the memory file or the temporary file
    void *handle = nullptr;  // Windows: the temporary file
    std::string temporary;   // a temporary file to remove afterwards

    datafile_snapshot() = default;
    datafile_snapshot(const datafile_snapshot &) = delete;
    datafile_snapshot &operator=(const datafile_snapshot &) = delete;
    ~datafile_snapshot();
};

// Larger files are refused rather than copied.
constexpr std::size_t MAX_SNAPSHOT_BYTES = std::size_t{256} << 20;

// Copies the regular file at `path`. False, with `why` in words, when it
// cannot be read or no copy can be made.
bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why);

// The same from bytes in memory.
bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);

// The fallback where memory files cannot be opened by name.
bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);
