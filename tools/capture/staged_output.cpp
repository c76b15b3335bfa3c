#include "staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "file_writing.h"
#include "made_files.h"

namespace {

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool folder_is_empty(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return false;
    bool empty = true;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            empty = false;
            break;
        }
    closedir(d);
    return empty;
}

bool stage_folder(staged_output &out, std::string &error)
{
    struct stat info {};
    const bool named = lstat(out.final_path.c_str(), &info) == 0;
    if (!named && errno != ENOENT) {
        error = cannot_write(out.final_path, errno);
        return false;
    }
    // The folder of frames takes the name by a rename, which replaces an
    // empty folder but never a link to one.
    if (named && S_ISLNK(info.st_mode) && stat(out.final_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error = cannot_write(out.final_path, ENOTDIR) +
                " (it is a link to a folder, which a folder of frames cannot replace; name the folder itself)";
        return false;
    }
    if (named && (!S_ISDIR(info.st_mode) || !folder_is_empty(out.final_path))) {
        error = out.final_path + " already exists and is not an empty folder; remove it or name another";
        return false;
    }
    if (named) {
        error = why_not_replaceable(out.final_path, info);
        if (!error.empty())
            return false;
    }
    remove_stale_partials(out.final_path);
    out.folder_fd = make_partial_folder_beside(out.final_path, out.folder_partial);
    if (out.folder_fd < 0) {
        error = cannot_write(out.final_path, errno);
        return false;
    }
    return true;
}

// Syncs under way at once: the file system commits them together, so that
// thousands of frames cost about what one sync of the whole folder would.
constexpr int SYNCS_AT_ONCE = 16;

std::vector<std::string> names_in(int folder_fd)
{
    std::vector<std::string> names;
    const int listing = fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    DIR *d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0)
            close(listing);
        return names;
    }
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    closedir(d);
    return names;
}

// The folder's own files, each on its own, then the folder: never a sync
// of the whole file system, which would also wait for everything the rest
// of the machine has written and not yet sent to the disk (gigabytes after
// a build), and would hold back the end of a capture interrupted meanwhile.
bool sync_folder(int folder_fd)
{
    const std::vector<std::string> names = names_in(folder_fd);
    std::atomic<std::size_t> next{0};
    std::atomic<int> failure{0};
    auto sync_some = [&] {
        while (failure == 0) {
            const std::size_t i = next++;
            if (i >= names.size())
                return;
            const int fd = openat(folder_fd, names[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 || !sync_to_disk(fd)) {
                int none = 0;
                failure.compare_exchange_strong(none, errno);
            }
            if (fd >= 0)
                close(fd);
        }
    };
    std::vector<std::thread> syncing;
    try {
        while (syncing.size() + 1 < SYNCS_AT_ONCE && syncing.size() < names.size())
            syncing.emplace_back(sync_some);
    } catch (const std::system_error &) {
        // Fewer at once: this thread does its share all the same.
    }
    sync_some();
    for (std::thread &t : syncing)
        t.join();
    if (failure != 0) {
        errno = failure;
        return false;
    }
    return fsync(folder_fd) == 0;
}

bool commit_folder(staged_output &out, std::string &error)
{
    bool done = sync_folder(out.folder_fd);
    if (!done)
        error = cannot_write(out.final_path, errno);
    // Closed once it has its name: its lock says it is in use until then.
    done = done && commit_made({{out.folder_partial, out.final_path}}, error);
    close(out.folder_fd);
    out.folder_fd = -1;
    return done;
}

}  // namespace

bool stage_output(const std::string &final_path, bool folder, staged_output &out, std::string &error)
{
    out.final_path = without_trailing_slashes(final_path);
    out.folder = folder;
    if (folder)
        return stage_folder(out, error);
    return open_output_file(out.final_path, out.file, error);
}

bool commit_output(staged_output &out, std::string &error)
{
    if (out.folder)
        return commit_folder(out, error);
    std::vector<output_file> one{out.file};
    out.file.fd = -1;
    return commit_output_files(one, error);
}

void discard_output(staged_output &out)
{
    close_output_file(out.file);
    if (out.folder_fd >= 0)
        close(out.folder_fd);
    out.folder_fd = -1;
    remove_made();
}
