#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "file_writing.h"
#include "made_files.h"
#include "partial_lock.h"

namespace {

std::string folder_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Why an existing thing of this kind cannot be an output, or null when it can.
const char *refusal(mode_t mode)
{
    if (S_ISDIR(mode))
        return "it is a folder";
    if (S_ISBLK(mode))
        return "it is a block device, which is never written over";
    if (S_ISSOCK(mode))
        return "it is a socket";
    if (S_ISREG(mode) || S_ISCHR(mode) || S_ISFIFO(mode))
        return nullptr;
    return "it is not a file";
}

bool copy_into(int from, int to)
{
    char block[1 << 16];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(from, block, sizeof block, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!write_all(to, block, static_cast<std::size_t>(n)))
            return false;
        at += n;
    }
}

bool write_in_place(output_file &out, std::string &why)
{
    // No O_CREAT and no O_TRUNC: a device or FIFO is only ever written into,
    // and a name that has become something else since is refused.
    const int fd = open(out.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        close(fd);
        why = "cannot write " + out.path + ": it is no longer a device or FIFO";
        return false;
    }
    if (fd < 0 || !copy_into(out.fd, fd)) {
        why = cannot_write(out.path, errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    if (close(fd) != 0 && errno != EINTR) {
        why = cannot_write(out.path, errno);
        return false;
    }
    return true;
}

}  // namespace

std::string temporary_folder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

namespace {

// A day: where no locks can be had, a partial this long untouched is
// taken for one left behind. A capture writes its partial (or, for
// frames, adds to its folder) many times a second.
constexpr time_t UNLOCKED_STALE_SECONDS = 24 * 60 * 60;

bool is_partial_of(const std::string &name, const std::string &prefix)
{
    return name.size() == prefix.size() + PARTIAL_SUFFIX_LENGTH && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void remove_folder_at(int folder_fd, const char *name, int fd)
{
    if (DIR *frames = fdopendir(dup(fd))) {
        while (const dirent *f = readdir(frames))
            if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                unlinkat(dirfd(frames), f->d_name, 0);
        closedir(frames);
    }
    unlinkat(folder_fd, name, AT_REMOVEDIR);
}

// One candidate: opened, and judged by its lock, held while it is removed
// so that nobody takes it up meanwhile.
void remove_if_stale(int folder_fd, const char *name)
{
    struct stat named {};
    if (fstatat(folder_fd, name, &named, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const bool folder = S_ISDIR(named.st_mode);
    if (!folder && !S_ISREG(named.st_mode))
        return;
    // Not blocking: nothing at a partial's name ever waits for a reader,
    // but another run may have put anything there.
    const int flags = (folder ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = openat(folder_fd, name, flags);
    if (fd < 0)
        return;   // another user's, or gone: not ours to judge
    struct stat opened {};
    const partial_lock lock = fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino &&
                                      opened.st_dev == named.st_dev
                                  ? lock_partial(fd, folder)
                                  : partial_lock::taken;
    const bool stale = lock == partial_lock::held ||
                       (lock == partial_lock::unsupported && time(nullptr) - opened.st_mtime > UNLOCKED_STALE_SECONDS);
    if (stale && folder)
        remove_folder_at(folder_fd, name, fd);
    else if (stale)
        unlinkat(folder_fd, name, 0);
    close(fd);
}

}  // namespace

void remove_stale_partials(const std::string &path)
{
    const std::string folder = folder_of(path);
    const std::string prefix = base_of(partial_prefix(path));
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = folder_fd >= 0 ? fdopendir(folder_fd) : nullptr;
    if (!d) {
        if (folder_fd >= 0)
            close(folder_fd);
        return;
    }
    std::vector<std::string> found;
    while (const dirent *e = readdir(d))
        if (is_partial_of(e->d_name, prefix))
            found.emplace_back(e->d_name);
    for (const std::string &name : found)
        remove_if_stale(folder_fd, name.c_str());
    closedir(d);
}

std::string why_not_replaceable(const std::string &path, const struct stat &here)
{
    if (S_ISREG(here.st_mode) && here.st_nlink > 1)
        return "cannot write " + path + ": it has " + std::to_string(here.st_nlink) +
               " names (hard links), and a new file would part this one from the others; remove it first, or "
               "name another output";
    // In a sticky folder only the owner of a name, or of the folder, may
    // replace it; the rename at the end would say so after all the work.
    struct stat folder {};
    const uid_t user = geteuid();
    if (user != 0 && stat(folder_of(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
        here.st_uid != user && folder.st_uid != user)
        return cannot_write(path, EPERM);
    // A file this user may not write is not this user's to replace (as cp
    // refuses it); a read-only file system says so here too.
    if (S_ISREG(here.st_mode) && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return cannot_write(path, errno);
    return "";
}

int create_partial_beside(const std::string &path, unsigned mode, std::string &partial)
{
    for (;;) {
        partial = partial_name_beside(path);
        const int fd = create_made_partial(partial, mode);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                partial.clear();
            return fd;
        }
    }
}

int make_partial_folder_beside(const std::string &path, std::string &partial)
{
    for (;;) {
        partial = partial_name_beside(path);
        const int fd = make_made_partial_folder(partial);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                partial.clear();
            return fd;
        }
    }
}

bool open_output_file(const std::string &path, output_file &out, std::string &why)
{
    out = output_file{};
    out.path = path;
    struct stat here {};
    const bool named = lstat(path.c_str(), &here) == 0;
    if (!named && errno != ENOENT) {
        why = cannot_write(path, errno);   // a folder on the way that is none, a name too long
        return false;
    }
    struct stat info {};
    // A link is followed: one to a file is replaced, as any file is, and
    // one to a device or FIFO (/proc/self/fd/1) writes into it.
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists) {
        if (const char *why_not = refusal(info.st_mode)) {
            why = "cannot write " + path + ": " + why_not;
            return false;
        }
        if (!S_ISREG(info.st_mode) && access(path.c_str(), W_OK) != 0) {
            why = cannot_write(path, errno);
            return false;
        }
    }
    if (exists && !S_ISREG(info.st_mode)) {
        out.fd = create_unnamed_file(temporary_folder());
        if (out.fd < 0)
            why = "cannot write " + path + ": no room for it in the temporary folder " + temporary_folder() +
                  ": " + std::strerror(errno);
        return out.fd >= 0;
    }
    if (named) {
        why = why_not_replaceable(path, here);
        if (!why.empty())
            return false;
    }
    if (exists) {
        out.replaces = true;
        out.mode = info.st_mode & 07777;
        out.owner = info.st_uid;
        out.group = info.st_gid;
    }
    remove_stale_partials(path);
    // Private until it takes the name: the file it replaces may be.
    out.fd = create_partial_beside(path, out.replaces ? 0600 : 0666, out.partial);
    if (out.fd < 0) {
        why = cannot_write(path, errno);
        return false;
    }
    return true;
}

namespace {

// The replaced file's mode, and its owner and group where this user may
// give them (a user may give a file only a group of their own; root, any
// owner). Set-user and set-group bits go where the owners could not be
// kept, as cp does.
void take_over_mode(const output_file &out)
{
    mode_t mode = out.mode;
    if (fchown(out.fd, out.owner, out.group) != 0 && fchown(out.fd, static_cast<uid_t>(-1), out.group) != 0)
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    fchmod(out.fd, mode);
}

}  // namespace

bool commit_output_files(std::vector<output_file> &outputs, std::string &why)
{
    std::vector<std::pair<std::string, std::string>> renames;
    for (output_file &out : outputs) {
        if (out.partial.empty() && !write_in_place(out, why))
            return false;
        if (!out.partial.empty()) {
            if (out.replaces)
                take_over_mode(out);
            // What was written reaches the disk before the name says it is whole.
            if (!sync_to_disk(out.fd)) {
                why = cannot_write(out.path, errno);
                return false;
            }
            renames.emplace_back(out.partial, out.path);
        }
    }
    // Each partial stays locked until it has its name: a second descriptor
    // of it outlives the close, whose failure is still the first word of a
    // write that did not land.
    std::vector<int> locks;
    bool closed = true;
    for (output_file &out : outputs) {
        const int fd = out.fd;
        out.fd = -1;
        if (!out.partial.empty()) {
            const int lock = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lock >= 0)
                locks.push_back(lock);
        }
        if (close(fd) != 0 && errno != EINTR && closed) {
            why = cannot_write(out.path, errno);
            closed = false;
        }
    }
    const bool committed = closed && commit_made(renames, why);
    for (const int lock : locks)
        close(lock);
    return committed;
}

void close_output_file(output_file &out)
{
    if (out.fd >= 0)
        close(out.fd);
    out.fd = -1;
}
