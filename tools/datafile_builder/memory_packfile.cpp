/*
 * Gives the library a PACKFILE whose callbacks append what is written to the caller's memory_file,
 * handed to them as userdata. Single bytes and blocks both go through appended, which turns a
 * failed allocation into an out_of_memory flag that stays set and that failed reports. Reading
 * finds the end at once, and seeking fails.
 */
#include "memory_packfile.h"

#include <exception>

namespace {

memory_file &file_of(void *userdata)
{
    return *static_cast<memory_file *>(userdata);
}

// The library is C: an exception must not travel through it.
bool appended(void *userdata, const char *p, std::size_t n)
{
    memory_file &f = file_of(userdata);
    try {
        f.bytes.append(p, n);
        return true;
    } catch (const std::exception &) {
        f.out_of_memory = true;
        return false;
    }
}

int no_close(void *)
{
    return 0;
}

int nothing_to_read(void *)
{
    return EOF;
}

int no_unget(int, void *)
{
    return EOF;
}

long read_nothing(void *, long, void *)
{
    return 0;
}

int put_byte(int c, void *userdata)
{
    const char byte = static_cast<char>(c);
    // The mask keeps a stored 0xff distinct from EOF: c = -1 returns 255.
    return appended(userdata, &byte, 1) ? c & 0xff : EOF;
}

long put_bytes(AL_CONST void *p, long n, void *userdata)
{
    return appended(userdata, static_cast<const char *>(p), static_cast<std::size_t>(n)) ? n : 0;
}

int no_seek(void *, int)
{
    return -1;
}

int at_end(void *)
{
    return 1;
}

int failed(void *userdata)
{
    return file_of(userdata).out_of_memory;
}

PACKFILE_VTABLE into_string = {no_close, nothing_to_read, no_unget, read_nothing, put_byte,
                               put_bytes, no_seek, at_end, failed};

}  // namespace

PACKFILE *open_memory_packfile(memory_file &into)
{
    return pack_fopen_vtable(&into_string, &into);
}
