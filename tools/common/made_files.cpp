#include "made_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct made_thing {
    std::string path;
    bool folder;
};

std::mutex lock;
// Never destroyed: the signal watcher may read it while the program ends.
std::vector<made_thing> &made = *new std::vector<made_thing>;
bool over = false;   // committed or ended: nothing is removed any more

// Room for one more record, and the record itself, are made first, so that
// recording a thing cannot fail once it exists.
void room_for_one_more()
{
    if (made.size() == made.capacity())
        made.reserve(made.size() * 2 + 4);
}

int create_new(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void empty_folder(const std::string &path)
{
    DIR *d = opendir(path.c_str());
    if (!d)
        return;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlink((path + "/" + e->d_name).c_str());
    closedir(d);
}

void remove_all_made()
{
    for (auto t = made.rbegin(); t != made.rend(); ++t)
        if (!t->folder)
            unlink(t->path.c_str());
    for (auto t = made.rbegin(); t != made.rend(); ++t)
        if (t->folder) {
            empty_folder(t->path);
            rmdir(t->path.c_str());
        }
    made.clear();
}

}  // namespace

int create_made_file(const std::string &path)
{
    std::lock_guard<std::mutex> held(lock);
    room_for_one_more();
    made_thing record{path, false};
    const int fd = create_new(path);
    if (fd >= 0)
        made.push_back(std::move(record));
    return fd;
}

bool make_made_folder(const std::string &path)
{
    std::lock_guard<std::mutex> held(lock);
    room_for_one_more();
    made_thing record{path, true};
    if (mkdir(path.c_str(), 0777) != 0)
        return false;
    made.push_back(std::move(record));
    return true;
}

int create_file_in_made_folder(const std::string &path)
{
    std::lock_guard<std::mutex> held(lock);
    return create_new(path);
}

bool commit_made(const std::vector<std::pair<std::string, std::string>> &renames)
{
    std::lock_guard<std::mutex> held(lock);
    for (const auto &[from, to] : renames) {
        if (std::rename(from.c_str(), to.c_str()) != 0)
            return false;
        for (auto t = made.begin(); t != made.end(); ++t)
            if (t->path == from) {
                made.erase(t);
                break;
            }
    }
    over = true;
    return true;
}

void remove_made()
{
    std::lock_guard<std::mutex> held(lock);
    remove_all_made();
}

void end_making()
{
    std::lock_guard<std::mutex> held(lock);
    over = true;
}

bool take_over_making()
{
    lock.lock();
    if (over)
        lock.unlock();
    return !over;
}

void remove_made_taken_over()
{
    remove_all_made();
}
