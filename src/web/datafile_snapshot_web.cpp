// Snapshots in a web page: a file in the page's own memory file system,
// which lives in the page's memory and ends with it, so nothing outside the
// page can reach it. The file system cannot open a file once unlinked, so
// the snapshot keeps its name until it is released; it is written whole,
// in one write, as the file system keeps a growing file by copying it.

#include "datafile_loader/datafile_snapshot.h"
#include "datafile_loader/datafile_snapshot_read_whole.h"
#include "datafile_loader/write_all.h"

#include "datafile_loader/datafile_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool fail(std::string &why, const std::string &text)
{
    why = text;
    return false;
}

}  // namespace

bool read_whole_file(const char *path, std::vector<unsigned char> &bytes, std::string &why)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(why, std::string("cannot open ") + path + ": " + std::strerror(errno));
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!ok) {
        close(fd);
        return fail(why, std::string(path) + " is not a regular file");
    }
    if (static_cast<std::size_t>(info.st_size) > MAX_SNAPSHOT_BYTES) {
        close(fd);
        return fail(why, std::string(path) + " is larger than 256 MB");
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (ok && got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        ok = n > 0 || (n < 0 && errno == EINTR);
        got += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    close(fd);
    return ok || fail(why, std::string("cannot read ") + path + " whole");
}

datafile_snapshot::~datafile_snapshot()
{
    if (fd >= 0)
        close(fd);
    if (!name.empty())
        unlink(name.c_str());
}

bool snapshot_of_bytes(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    const char *folder = std::getenv("TMPDIR");
    const std::string where = folder && *folder ? folder : "/tmp";
    std::string name = where + "/varo-datafile-XXXXXX";
    snapshot.fd = mkstemp(&name[0]);
    if (snapshot.fd < 0)
        return fail(why, "cannot keep a private copy of the datafile in " + where + ": " + std::strerror(errno));
    snapshot.name = name;
    return write_all(snapshot.fd, bytes, size) ||
           fail(why, std::string("cannot write the private copy: ") + std::strerror(errno));
}

bool snapshot_in_temporary_file(const void *bytes, std::size_t size, datafile_snapshot &snapshot, std::string &why)
{
    return snapshot_of_bytes(bytes, size, snapshot, why);
}

PACKFILE *open_snapshot_packfile(const datafile_snapshot &snapshot)
{
    return pack_fopen(snapshot.name.c_str(), F_READ_PACKED);
}

namespace {

// The library calls this after each object it loads.
void pause_after_object(DATAFILE *)
{
    datafile_check_pause();
}

}  // namespace

DATAFILE *load_snapshot_datafile(const datafile_snapshot &snapshot)
{
    return load_datafile_callback(snapshot.name.c_str(), datafile_check_pause ? pause_after_object : nullptr);
}
