#include "staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

// A folder's files all at once: one sync of their file system rather than
// one for each of thousands of frames.
bool sync_output(const staged_output &out)
{
    if (!out.folder)
        return sync_file(out.temp_path);
    const int fd = open(out.temp_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncfs(fd) == 0;
    const int failure = errno;
    close(fd);
    errno = failure;
    return synced;
}

}  // namespace

bool stage_output(const std::string &final_path, bool folder, staged_output &out, std::string &error)
{
    out.final_path = without_trailing_slashes(final_path);
    out.folder = folder;
    out.temp_path = partial_name_beside(out.final_path);

    struct stat info {};
    if (stat(out.final_path.c_str(), &info) == 0) {
        if (folder && (!S_ISDIR(info.st_mode) || !folder_is_empty(out.final_path))) {
            error = out.final_path + " already exists and is not an empty folder; remove it or name another";
            return false;
        }
        if (!folder && S_ISDIR(info.st_mode)) {
            error = out.final_path + " is a folder";
            return false;
        }
    }
    bool made = false;
    if (folder) {
        made = make_made_folder(out.temp_path);
    } else {
        const int fd = create_made_file(out.temp_path);
        made = fd >= 0 && close(fd) == 0;
    }
    if (!made) {
        error = cannot_write(out.final_path, errno);
        out.temp_path.clear();
        return false;
    }
    return true;
}

bool commit_output(staged_output &out, std::string &error)
{
    // What ffmpeg wrote, or the frames, reach the disk before the name
    // says they are whole; a failure to write them back shows here.
    if (!sync_output(out)) {
        error = cannot_write(out.final_path, errno);
        return false;
    }
    if (!commit_made({{out.temp_path, out.final_path}})) {
        error = cannot_write(out.final_path, errno);
        return false;
    }
    out.temp_path.clear();
    return true;
}

void discard_output(staged_output &out)
{
    remove_made();
    out.temp_path.clear();
}
