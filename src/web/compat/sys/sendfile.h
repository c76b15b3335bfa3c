// emscripten's C library has no sendfile. Where the kernel will not copy a
// file for it, the datafile snapshot copies with plain reads and writes;
// a sendfile that always says ENOSYS gives it that path.
#pragma once

#include <errno.h>
#include <sys/types.h>

static inline ssize_t sendfile(int, int, off_t *, size_t)
{
    errno = ENOSYS;
    return -1;
}
