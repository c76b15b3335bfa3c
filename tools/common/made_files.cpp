/*
 * Keeps a list of the files and folders a run has created, each mirrored in a crash record, with
 * one mutex over the list and the flag that ends the run. The create functions make a thing and
 * record it in one locked step. Committing renames files and drops them from the list; removal
 * deletes what is left on it, after checking that each name still holds the same thing.
 */
#include "made_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crash_signals.h"
#include "file_writing.h"
#include "partial_lock.h"

namespace {

struct made_thing {
    std::string path;
    bool folder;
    dev_t device;
    ino_t inode;
    int crash_slot;   // its record for a crash (crash_signals.h)
};

std::mutex lock;
// Never destroyed: the signal watcher may read it while the program ends.
std::vector<made_thing> &made = *new std::vector<made_thing>;
bool over = false;   // committed or ended: nothing is removed any more

// Room for one more record, and the record itself, are made first, so that
// recording a thing cannot fail once it exists.
void room_for_one_more()
{
    // Capacity grows to at least 4, then 12, then 28, so the push_back in record never has to
    // reallocate.
    if (made.size() == made.capacity())
        made.reserve(made.size() * 2 + 4);
}

// Call with the lock held and after room_for_one_more. The identity comes from the descriptor, so
// it describes what is open even if the name has changed hands.
void record(made_thing thing, int fd)
{
    struct stat info {};
    fstat(fd, &info);
    thing.device = info.st_dev;
    thing.inode = info.st_ino;
    thing.crash_slot = note_made_for_crash(thing.path.c_str(), thing.folder, thing.device, thing.inode);
    made.push_back(std::move(thing));
}

// Whether `path` still names the thing made there, not something put in
// its place (a link to elsewhere, another file).
bool still_made(const made_thing &t)
{
    struct stat info {};
    return lstat(t.path.c_str(), &info) == 0 && info.st_dev == t.device && info.st_ino == t.inode &&
           S_ISDIR(info.st_mode) == t.folder;
}

void empty_folder(const std::string &path)
{
    // Fails on a symbolic link or anything but a folder, so nothing is unlinked through a link put
    // at this path.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        // fdopendir owns the descriptor only when it succeeds; after that, closedir closes it.
        if (fd >= 0)
            close(fd);
        return;
    }
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            unlinkat(fd, e->d_name, 0);
    closedir(d);
}

void remove_all_made()
{
    // Files go before folders because rmdir needs an empty folder, and newest first so that a
    // nested folder goes before the one around it.
    for (auto t = made.rbegin(); t != made.rend(); ++t)
        if (!t->folder && still_made(*t))
            unlink(t->path.c_str());
    for (auto t = made.rbegin(); t != made.rend(); ++t)
        if (t->folder && still_made(*t)) {
            empty_folder(t->path);
            rmdir(t->path.c_str());
        }
    // Crash records are given up only after the removal, so a crash halfway through still finds
    // them.
    for (const made_thing &t : made)
        forget_made_for_crash(t.crash_slot);
    made.clear();
}

int create_file(const std::string &path, unsigned mode, bool locked)
{
    std::lock_guard<std::mutex> held(lock);
    room_for_one_more();
    // O_EXCL refuses any existing name, even a dangling link, so what gets recorded is always a
    // file this call created.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    // Only a lock held elsewhere counts as failure; with unsupported the file is used unlocked.
    // errno is set after close, which may change it, because create_partial_beside retries on
    // EEXIST alone.
    if (locked && lock_partial(fd, false) == partial_lock::taken) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    record({path, false, 0, 0, -1}, fd);
    return fd;
}

int make_folder(const std::string &path, bool locked)
{
    std::lock_guard<std::mutex> held(lock);
    room_for_one_more();
    if (mkdir(path.c_str(), 0777) != 0)
        return -1;
    // mkdir gives no descriptor, hence the separate open. If that fails the folder is not yet
    // recorded, so it is removed here, keeping the errno of the open.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int failure = errno;
        rmdir(path.c_str());
        errno = failure;
        return -1;
    }
    if (locked && lock_partial(fd, true) == partial_lock::taken) {
        close(fd);
        errno = EEXIST;
        return -1;
    }
    record({path, true, 0, 0, -1}, fd);
    return fd;
}

}  // namespace

int create_made_file(const std::string &path)
{
    return create_file(path, 0666, false);
}

int create_made_partial(const std::string &path, unsigned mode)
{
    return create_file(path, mode, true);
}

int make_made_folder(const std::string &path)
{
    return make_folder(path, false);
}

int make_made_partial_folder(const std::string &path)
{
    return make_folder(path, true);
}

int create_file_in_made_folder(int folder_fd, const std::string &name)
{
    // The lock keeps a file from appearing while remove_all_made empties the folder.
    std::lock_guard<std::mutex> held(lock);
    return openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int create_unnamed_file(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // These three errors mean unnamed files are not available here; any other, such as a full
    // disk, goes back to the caller.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unnamed at once,
    // under the lock so that no clean-up runs in between.
    std::lock_guard<std::mutex> held(lock);
    // mkostemp overwrites the six X's in place, so name then holds the real path for unlink.
    std::string name = folder + "/.varo-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.c_str());
    return fd;
}

bool commit_made(const std::vector<std::pair<std::string, std::string>> &renames, std::string &why)
{
    std::lock_guard<std::mutex> held(lock);
    for (const auto &[from, to] : renames) {
        auto t = made.begin();
        while (t != made.end() && t->path != from)
            ++t;
        if (t != made.end() && !still_made(*t)) {
            why = "cannot write " + to + ": its partial copy " + from +
                  " was replaced by something else while it was written";
            return false;
        }
        // Each record is dropped right after its rename. If the second of three renames fails, the
        // first file keeps its final name, the other two stay recorded, and over stays false.
        if (std::rename(from.c_str(), to.c_str()) != 0) {
            why = cannot_write(to, errno);
            return false;
        }
        if (t != made.end()) {
            forget_made_for_crash(t->crash_slot);
            made.erase(t);
        }
    }
    over = true;
    making_over_for_crash();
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
    making_over_for_crash();
}

bool take_over_making()
{
    // No guard object, since the lock must outlive this call when it returns true. Other threads
    // that then try to make, commit or remove something block until the program ends.
    lock.lock();
    if (over)
        lock.unlock();
    return !over;
}

// Takes no lock because take_over_making still holds it; calling remove_made instead would
// deadlock.
void remove_made_taken_over()
{
    remove_all_made();
}
