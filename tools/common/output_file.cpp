#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "file_writing.h"
#include "made_files.h"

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

void remove_stale_partials(const std::string &path)
{
    const std::string folder = folder_of(path);
    const std::string prefix = "." + base_of(path) + ".partial-";
    const int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = folder_fd >= 0 ? fdopendir(folder_fd) : nullptr;
    if (!d) {
        if (folder_fd >= 0)
            close(folder_fd);
        return;
    }
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size() ||
            name.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
            continue;
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        if (pid <= 0 || pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat info {};
        if (fstatat(folder_fd, e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            // A folder of frames: its files, then itself.
            const int inner = openat(folder_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (DIR *frames = inner >= 0 ? fdopendir(inner) : nullptr) {
                while (const dirent *f = readdir(frames))
                    if (std::strcmp(f->d_name, ".") != 0 && std::strcmp(f->d_name, "..") != 0)
                        unlinkat(inner, f->d_name, 0);
                closedir(frames);
            } else if (inner >= 0) {
                close(inner);
            }
            unlinkat(folder_fd, e->d_name, AT_REMOVEDIR);
        } else if (S_ISREG(info.st_mode)) {
            unlinkat(folder_fd, e->d_name, 0);
        }
    }
    closedir(d);
}

bool open_output_file(const std::string &path, output_file &out, std::string &why)
{
    out = output_file{};
    out.path = path;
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
    remove_stale_partials(path);
    out.partial = partial_name_beside(path);
    out.fd = create_made_file(out.partial);
    if (out.fd < 0) {
        why = cannot_write(path, errno);
        out.partial.clear();
        return false;
    }
    return true;
}

bool commit_output_files(std::vector<output_file> &outputs, std::string &why)
{
    std::vector<std::pair<std::string, std::string>> renames;
    for (output_file &out : outputs) {
        if (out.partial.empty() && !write_in_place(out, why))
            return false;
        if (!out.partial.empty()) {
            // What was written reaches the disk before the name says it is whole.
            if (!sync_to_disk(out.fd)) {
                why = cannot_write(out.path, errno);
                return false;
            }
            renames.emplace_back(out.partial, out.path);
        }
    }
    for (output_file &out : outputs) {
        const int fd = out.fd;
        out.fd = -1;
        if (close(fd) != 0 && errno != EINTR) {
            why = cannot_write(out.path, errno);
            return false;
        }
    }
    return commit_made(renames, why);
}

void close_output_file(output_file &out)
{
    if (out.fd >= 0)
        close(out.fd);
    out.fd = -1;
}
