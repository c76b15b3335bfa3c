// Calls that emscripten's C library declares and does not have. Without
// memory files the datafile snapshot keeps its private copy in a temporary
// file, here in the page's own memory file system.

#include <sys/mman.h>

#include <cerrno>

extern "C" int memfd_create(const char *, unsigned)
{
    errno = ENOSYS;
    return -1;
}
