#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "signal_watch.h"

extern char **environ;

namespace {

std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string &c) { return c.rfind(name, 0) == 0; });
        if (!replaced)
            out.push_back(entry);
    }
    out.insert(out.end(), changes.begin(), changes.end());
    return out;
}

std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Whoever reaps a child does so under this lock and marks it reaped, so
// that no thread signals a number the system may have given to another.
std::mutex reaping;

void reap(child_process &child, rusage *usage)
{
    int status = 0;
    while (wait4(child.pid, &status, 0, usage) < 0 && errno == EINTR) {
    }
    child.status = status;
    child.pid = -1;
}

}  // namespace

int start_child(const std::vector<std::string> &args, const child_setup &setup, child_process &child)
{
    std::vector<std::string> arg_strings = args;
    std::vector<std::string> env_strings = environment_with(setup.environment);
    std::vector<char *> argv = pointers_to(arg_strings);
    std::vector<char *> envp = pointers_to(env_strings);

    int fds[2] = {-1, -1};
    int error_fds[2] = {-1, -1};
    if (setup.piped_input && pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    if (setup.piped_errors && pipe2(error_fds, O_CLOEXEC) != 0) {
        const int failure = errno;
        if (setup.piped_input) {
            close(fds[0]);
            close(fds[1]);
        }
        return failure;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.piped_input)
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    if (setup.piped_errors)
        posix_spawn_file_actions_adddup2(&actions, error_fds[1], STDERR_FILENO);
    const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!setup.output_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.output_file.c_str(), write_flags, 0644);
    if (!setup.error_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.error_file.c_str(), write_flags, 0644);
    if (!setup.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, setup.working_folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // This program holds its signals back for its watching thread and
    // ignores SIGPIPE; the child starts with the mask this program started
    // with, and SIGPIPE at its default.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    const sigset_t mask = signal_mask_at_start();
    posix_spawnattr_setsigmask(&attributes, &mask);
    sigset_t to_default;
    sigemptyset(&to_default);
    sigaddset(&to_default, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &to_default);
    if (setup.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    pid_t pid = -1;
    std::lock_guard<std::mutex> held(reaping);
    const int spawned = child.killed ? ECANCELED
                                     : posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {fds[0], error_fds[1]})
        if (fd >= 0)
            close(fd);
    if (spawned != 0) {
        for (int fd : {fds[1], error_fds[0]})
            if (fd >= 0)
                close(fd);
        return spawned;
    }
    child.pid = pid;
    child.input = fds[1];
    child.errors = error_fds[0];
    child.status = 0;
    return 0;
}

int wait_child(child_process &child, rusage *usage)
{
    if (child.input >= 0)
        close(child.input);
    child.input = -1;
    pid_t pid;
    {
        std::lock_guard<std::mutex> held(reaping);
        pid = child.pid;
    }
    if (pid > 0) {
        // Waits without reaping, so that until it is reaped below, under
        // the lock, its number stays its own for kill_child.
        siginfo_t info {};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
    }
    std::lock_guard<std::mutex> held(reaping);
    if (child.pid > 0)
        reap(child, usage);
    return child.status;
}

int kill_child(child_process &child)
{
    std::lock_guard<std::mutex> held(reaping);
    child.killed = true;
    if (child.pid > 0) {
        kill(getpgid(child.pid) == child.pid ? -child.pid : child.pid, SIGKILL);
        reap(child, nullptr);
    }
    return child.status;
}
