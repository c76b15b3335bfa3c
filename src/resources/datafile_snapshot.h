// A private file of bytes that nothing else can change once written: the
// library opens it by `name`, as often as it likes, and always reads the
// same bytes. The check reads the datafile from one (a copy taken once)
// and writes what it checked into another, which the loader then reads.
//
// On Linux it is a sealed memory file, opened through /proc/self/fd; where
// that is unavailable, a temporary file only this user can read. On Windows
// it is a temporary file held open with no sharing for writers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct datafile_snapshot {
    std::string name;        // what to hand the library; empty unless sound
    int fd = -1;             // the memory file or the temporary file
    void *handle = nullptr;  // Windows: the temporary file
    std::string temporary;   // a temporary file to remove afterwards
    bool memory = false;     // a memory file, to be sealed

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
// No more writes, from anyone; the file can be read by its name from then on.
bool seal_snapshot(datafile_snapshot &file, std::string &why);

// A sealed copy of the regular file at `path`.
bool take_snapshot(const char *path, datafile_snapshot &copy, std::string &why);

// The same from bytes in memory.
bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);

// The fallback where memory files cannot be opened by name.
bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &copy, std::string &why);
