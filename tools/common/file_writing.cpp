#include "file_writing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// A piece is written within a fraction of a second even by a slow disk.
constexpr off_t SYNC_PIECE_BYTES = 8 << 20;

// A file system or kernel that cannot write a range of a file on its own;
// fsync then does all of it.
bool ranges_unsupported(int error_number)
{
    return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
           error_number == ESPIPE;
}

}  // namespace

std::string cannot_write(const std::string &name, int error_number)
{
    return "cannot write " + name + ": " + std::strerror(error_number);
}

bool sync_to_disk(int fd)
{
    // A file of one piece or less is waited for by fsync alone.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > SYNC_PIECE_BYTES)
        for (off_t at = 0; at < info.st_size; at += SYNC_PIECE_BYTES)
            if (sync_file_range(fd, at, SYNC_PIECE_BYTES,
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                // A failed write is told once: fsync would not see it again.
                if (!ranges_unsupported(errno))
                    return false;
                break;
            }
    return fsync(fd) == 0;
}

bool write_and_close(int fd, const void *bytes, std::size_t size, to_disk when)
{
    bool ok = write_all(fd, bytes, size);
    if (ok && when == to_disk::start_now &&
        sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE) != 0 && !ranges_unsupported(errno))
        ok = false;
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
