#include "file_writing.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

namespace {

std::string folder_part(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string base_part(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The longest name the output's folder takes, 255 on most file systems.
std::size_t longest_name(const std::string &folder)
{
    const long most = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return most > 0 ? static_cast<std::size_t>(most) : 255;
}

std::uint64_t random_bits()
{
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == sizeof bits)
        return bits;
    // Early in a boot, before the kernel's pool is ready: the clock, the
    // process and a count are still unlikely to meet another run's.
    static std::uint64_t count = 0;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<std::uint64_t>(now.tv_nsec) * 0x9e3779b97f4a7c15ULL) ^
           (static_cast<std::uint64_t>(now.tv_sec) << 20) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^ ++count;
}

}  // namespace

std::string partial_prefix(const std::string &path)
{
    constexpr const char *MARK = ".partial-";
    const std::string folder = folder_part(path);
    std::string base = base_part(path);
    const std::size_t fixed = 1 + std::strlen(MARK) + PARTIAL_SUFFIX_LENGTH;
    const std::size_t most = longest_name(folder);
    const std::size_t room = most > fixed ? most - fixed : 0;
    if (base.size() > room) {
        std::size_t cut = room;
        // Not inside a UTF-8 character: back to the start of the one cut.
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80)
            --cut;
        base.resize(cut);
    }
    return folder + "." + base + MARK;
}

std::string partial_name_beside(const std::string &path)
{
    constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint64_t bits = random_bits();
    std::string name = partial_prefix(path);
    for (std::size_t i = 0; i < PARTIAL_SUFFIX_LENGTH; ++i, bits /= 62)
        name += DIGITS[bits % 62];
    return name;
}
