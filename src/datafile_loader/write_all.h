// Writing a buffer whole to a descriptor, for the snapshots kept behind
// descriptors (Linux, web page) and for the tools' files alike.
#pragma once

#include <cstddef>

// All of `size` bytes to `fd`, through short writes and interruptions.
// False with errno set.
bool write_all(int fd, const void *bytes, std::size_t size);
