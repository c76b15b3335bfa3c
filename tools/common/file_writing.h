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

// Writes `bytes` to the new file `fd` and closes it, forcing it to the disk
// first when `sync`. False with errno set; `fd` is closed either way.
bool write_and_close(int fd, const void *bytes, std::size_t size, bool sync);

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
