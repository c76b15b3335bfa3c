#include "crash_signals.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <initializer_list>

namespace {

constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr const char *CRASH_NAMES[] = {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", "SIGSYS", "SIGTRAP"};
constexpr int CRASH_SIGNAL_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];

struct sigaction at_start[CRASH_SIGNAL_COUNT];
const char *program_name = "";

// A run makes a handful of things (a partial, a folder of frames, the
// folders on the way to an export), so the table is small; its paths are
// in place, as the handler can copy nothing.
constexpr int SLOTS = 128;
enum slot_state : int { unused, live, forgotten };

struct made_slot {
    std::atomic<int> state{unused};
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    char path[PATH_MAX] = {};
};

made_slot slots[SLOTS];
std::atomic<int> slots_taken{0};
std::atomic<bool> making_over{false};
std::atomic<bool> crashing{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read in a signal handler");

bool still_made(const made_slot &s)
{
    struct stat info {};
    return lstat(s.path, &info) == 0 && info.st_dev == s.device && info.st_ino == s.inode &&
           S_ISDIR(info.st_mode) == s.folder;
}

// Its files, read with the system call itself: readdir allocates.
void empty_folder(const char *path)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(dirent64) char entries[8192];
    ssize_t n;
    while ((n = getdents64(fd, entries, sizeof entries)) > 0)
        for (ssize_t at = 0; at < n;) {
            const auto *e = reinterpret_cast<const dirent64 *>(entries + at);
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlinkat(fd, e->d_name, 0);
            at += e->d_reclen;
        }
    close(fd);
}

// Newest first, files before folders, as made_files.cpp removes them.
void remove_made_things()
{
    const int taken = slots_taken.load() < SLOTS ? slots_taken.load() : SLOTS;
    for (bool folders : {false, true})
        for (int i = taken - 1; i >= 0; --i) {
            const made_slot &s = slots[i];
            if (s.state.load() != live || s.folder != folders || !still_made(s))
                continue;
            if (folders) {
                empty_folder(s.path);
                rmdir(s.path);
            } else {
                unlink(s.path);
            }
        }
}

void say(const char *text)
{
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

extern "C" void on_crash_signal(int number)
{
    // One thread does it all; another that crashes meanwhile waits for the end.
    if (crashing.exchange(true))
        for (;;)
            pause();
    const bool removing = !making_over.load();
    if (removing)
        remove_made_things();
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i)
        if (CRASH_SIGNALS[i] == number) {
            say(program_name);
            say(": stopped by ");
            say(CRASH_NAMES[i]);
            say(removing ? "; nothing written\n" : "\n");
            sigaction(number, &at_start[i], nullptr);
        }
    // Acts as this handler returns: the signal sent again, or the faulting
    // instruction run again, now with what the signal did at start.
    raise(number);
}

}  // namespace

void end_cleanly_on_crash(const char *program)
{
    program_name = program;
    struct sigaction ours {};
    ours.sa_handler = on_crash_signal;
    sigfillset(&ours.sa_mask);
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i) {
        sigaction(CRASH_SIGNALS[i], nullptr, &at_start[i]);
        if (at_start[i].sa_handler != SIG_IGN)
            sigaction(CRASH_SIGNALS[i], &ours, nullptr);
    }
}

int note_made_for_crash(const char *path, bool folder, dev_t device, ino_t inode)
{
    const std::size_t length = std::strlen(path);
    if (length >= PATH_MAX)
        return -1;
    const int slot = slots_taken.fetch_add(1);
    if (slot >= SLOTS)
        return -1;
    made_slot &s = slots[slot];
    std::memcpy(s.path, path, length + 1);
    s.folder = folder;
    s.device = device;
    s.inode = inode;
    s.state.store(live);
    return slot;
}

void forget_made_for_crash(int slot)
{
    if (slot >= 0 && slot < SLOTS)
        slots[slot].state.store(forgotten);
}

void making_over_for_crash()
{
    making_over.store(true);
}
