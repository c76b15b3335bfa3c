// Writing files so that a failure (a full disk, an I/O error, one reported
// only at close) is caught where the bytes are written, with the system's
// reason. A file's bytes go to a hidden name beside it (see output_file.h)
// and take its name only once whole and forced to the disk.
#pragma once

#include <cstddef>
#include <string>

#include "datafile_loader/write_all.h"   // write_all, the one the player's snapshots write with

// "cannot write NAME: <the system's reason>".
std::string cannot_write(const std::string &name, int error_number);

// What becomes of a file's bytes once written, before it is closed.
enum class to_disk {
    later,       // whenever the system writes them
    start_now,   // their writing starts at once, without waiting for it
};

// Writes `bytes` to the new file `fd` and closes it, sending them on
// to the disk as `when` says. False with errno set; `fd` is closed either way.
bool write_and_close(int fd, const void *bytes, std::size_t size, to_disk when);

// Forces the file open as `fd` to the disk: its bytes a few megabytes at a
// time, then the file itself. Only this file is waited for, never what the
// rest of the system has not yet written, and each wait is short, so that
// a signal that ends the program meanwhile is held back by one piece at
// most. False with errno set.
bool sync_to_disk(int fd);

// A hidden name beside `path` for its bytes until they are whole, in the
// same folder so that the rename is atomic: ".NAME.partial-XXXXXXXX", eight
// random letters and digits, new at each call (a process number is not
// unique across containers, nor across the hosts that share a folder).
// NAME is shortened, never inside a character, where the whole would be
// longer than the folder's names may be.
std::string partial_name_beside(const std::string &path);
// What every partial name of `path` begins with, its folder included.
std::string partial_prefix(const std::string &path);
// The random part's length: partials are the names with the prefix and
// that many letters and digits after it.
constexpr std::size_t PARTIAL_SUFFIX_LENGTH = 8;
