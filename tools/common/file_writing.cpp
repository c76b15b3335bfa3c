#include "file_writing.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string cannot_write(const std::string &name, int error_number)
{
    return "cannot write " + name + ": " + std::strerror(error_number);
}

bool write_and_close(int fd, const void *bytes, std::size_t size, bool sync)
{
    bool ok = write_all(fd, bytes, size) && (!sync || fsync(fd) == 0);
    int failure = errno;
    // A failed close may be the first word of a write that did not land.
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    errno = failure;
    return ok;
}

std::string partial_name_beside(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + base + ".partial-" + std::to_string(getpid());
}
