#include "staged_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

}  // namespace

bool stage_output(const std::string &final_path, bool folder, staged_output &out, std::string &error)
{
    out.final_path = without_trailing_slashes(final_path);
    out.folder = folder;
    const std::size_t slash = out.final_path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : out.final_path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out.final_path : out.final_path.substr(slash + 1);
    out.temp_path = dir + "." + base + ".partial-" + std::to_string(getpid());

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
    int made = -1;
    if (folder) {
        made = mkdir(out.temp_path.c_str(), 0777);
    } else {
        made = open(out.temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (made >= 0)
            made = close(made);
    }
    if (made != 0) {
        error = "cannot write beside " + out.final_path + ": " + std::strerror(errno);
        out.temp_path.clear();
        return false;
    }
    return true;
}

std::string staged_companion(const staged_output &out, const char *extension)
{
    return out.temp_path + extension;
}

bool commit_output(staged_output &out, std::string &error)
{
    if (std::rename(out.temp_path.c_str(), out.final_path.c_str()) != 0) {
        error = "cannot put the output at " + out.final_path + ": " + std::strerror(errno);
        return false;
    }
    out.temp_path.clear();
    return true;
}

void discard_output(staged_output &out)
{
    if (out.temp_path.empty())
        return;
    if (out.folder) {
        // Only the frames and the sound this program writes are in it.
        if (DIR *d = opendir(out.temp_path.c_str())) {
            while (const dirent *e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((out.temp_path + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(out.temp_path.c_str());
    } else {
        unlink(out.temp_path.c_str());
    }
    out.temp_path.clear();
}
