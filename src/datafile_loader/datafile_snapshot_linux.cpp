// Snapshots on Linux: a sealed memory file, or where there is none a file
// with no name in the temporary folder. The library opens either through
// /proc/self/fd.

#include "datafile_snapshot.h"
#include "write_all.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool fail(std::string &why, const std::string &text)
{
    why = text;
    return false;
}

std::string system_reason()
{
    return std::strerror(errno);
}

// Not blocking: a pipe put in the file's place must not stop the player.
int open_regular_file(const char *path, std::string &why)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(why, std::string("cannot open ") + path + ": " + system_reason());
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        fail(why, std::string(path) + " is not a regular file");
        return -1;
    }
    return fd;
}

// A write that failed for want of room is the snapshot's place failing,
// not the file.
bool out_of_room(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The system's reason for a write of a snapshot that failed. A memory file
// counts against the file size limit too.
std::string write_failure()
{
    return system_reason() + (errno == EFBIG ? " (the file size limit, ulimit -f, is below its size)" : "");
}

std::string copy_failure(const char *path)
{
    return std::string("cannot copy ") + path + ": " + write_failure();
}

// The kernel copies from file to file; plain reads and writes where it cannot.
bool copy_file(int from, int to, const char *path, std::string &why, bool &no_place)
{
    std::size_t copied = 0;
    bool by_kernel = true;
    for (;;) {
        ssize_t moved;
        if (by_kernel) {
            moved = sendfile(to, from, nullptr, std::size_t{1} << 20);
            if (moved < 0 && (errno == EINVAL || errno == ENOSYS) && copied == 0) {
                by_kernel = false;
                continue;
            }
        } else {
            unsigned char piece[65536];
            moved = read(from, piece, sizeof piece);
            if (moved > 0 && !write_all(to, piece, static_cast<std::size_t>(moved))) {
                no_place = true;
                return fail(why, copy_failure(path));
            }
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && out_of_room(errno)) {
            no_place = true;
            return fail(why, copy_failure(path));
        }
        if (moved < 0)
            return fail(why, std::string("cannot read ") + path + ": " + system_reason());
        if (moved == 0)
            return true;
        copied += static_cast<std::size_t>(moved);
        if (copied > MAX_SNAPSHOT_BYTES)
            return fail(why, std::string(path) + " is larger than 256 MB");
    }
}

std::string name_of(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool openable_by_name(int fd)
{
    return access(name_of(fd).c_str(), R_OK) == 0;
}

// A memory file the library can open by name, or -1 where there is none.
int open_memory_file()
{
    const int fd = memfd_create("varo-datafile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0 && !openable_by_name(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Without a name from birth where the file system allows it; elsewhere
// named for the moment between mkostemp and unlink, empty then. Readable
// and writable by this user alone either way.
bool open_temporary_file(datafile_snapshot &snapshot, std::string &why)
{
    const char *folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    int fd = open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::string name = where + "/varo-datafile-XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd < 0)
            return fail(why, "cannot keep a private copy of the datafile in the temporary folder " + where + ": " +
                                 system_reason());
        unlink(name.c_str());
    }
    if (!openable_by_name(fd)) {
        close(fd);
        return fail(why, "cannot make a private copy: /proc/self/fd is not there to open it by");
    }
    snapshot.fd = fd;
    return true;
}

bool open_snapshot(datafile_snapshot &snapshot, std::string &why)
{
    snapshot.fd = open_memory_file();
    snapshot.sealable = snapshot.fd >= 0;
    return snapshot.sealable || open_temporary_file(snapshot, why);
}

// No more writes, from anyone, where it is a memory file; the library can
// read it from then on.
bool seal_snapshot(datafile_snapshot &snapshot, std::string &why)
{
    const int seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    if (snapshot.sealable && fcntl(snapshot.fd, F_ADD_SEALS, seals) != 0)
        return fail(why, "cannot seal the private copy: " + system_reason());
    snapshot.name = name_of(snapshot.fd);
    return true;
}

bool write_snapshot(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return (write_all(snapshot.fd, bytes, size) || fail(why, "cannot write the private copy: " + write_failure())) &&
           seal_snapshot(snapshot, why);
}

}  // namespace

datafile_snapshot::~datafile_snapshot()
{
    if (fd >= 0)
        close(fd);
}

bool take_snapshot(const char *path, datafile_snapshot &snapshot, std::string &why, bool *no_place)
{
    bool place_failed = false;
    const int from = open_regular_file(path, why);
    if (from < 0)
        return false;
    bool ok = open_snapshot(snapshot, why);
    place_failed = !ok;
    ok = ok && copy_file(from, snapshot.fd, path, why, place_failed) && seal_snapshot(snapshot, why);
    close(from);
    if (no_place)
        *no_place = !ok && place_failed;
    return ok;
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return open_snapshot(snapshot, why) && write_snapshot(bytes, size, snapshot, why);
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return open_temporary_file(snapshot, why) && write_snapshot(bytes, size, snapshot, why);
}

PACKFILE *open_snapshot_packfile(const datafile_snapshot &snapshot)
{
    return pack_fopen(snapshot.name.c_str(), F_READ_PACKED);
}

DATAFILE *load_snapshot_datafile(const datafile_snapshot &snapshot)
{
    return load_datafile(snapshot.name.c_str());
}
