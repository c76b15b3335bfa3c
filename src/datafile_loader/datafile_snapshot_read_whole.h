// For the snapshot back ends that cannot copy from file to file (Windows,
// web page): datafile_snapshot_read_whole.cpp gives them take_snapshot,
// the file read whole into memory with the back end's own read_whole_file
// and then written as its snapshot_of_bytes writes.
#pragma once

#include <string>
#include <vector>

// The regular file at `path`, whole, into `bytes`. False, with `why` in
// words, where it is no regular file, is larger than MAX_SNAPSHOT_BYTES or
// cannot be read whole.
bool read_whole_file(const char *path, std::vector<unsigned char> &bytes, std::string &why);
