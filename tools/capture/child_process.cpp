#include "child_process.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "signal_watch.h"

extern char **environ;

namespace {

// This environment with `changes`, less the datafile password: a child is
// never handed it, whether or not it is still set here.
std::vector<std::string> environment_with(const std::vector<std::string> &changes)
{
    std::vector<std::string> out;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(changes.begin(), changes.end(),
                                          [&](const std::string &c) { return c.rfind(name, 0) == 0; });
        if (!replaced && name != "VARO_DATAFILE_PASSWORD=")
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

// The folders execvp looks in: PATH's, or with PATH unset the system's
// default path.
std::string search_path()
{
    if (const char *path = std::getenv("PATH"))
        return path;
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string dirs(size, '\0');
    if (size == 0 || confstr(_CS_PATH, dirs.data(), size) == 0)
        return "/bin:/usr/bin";
    dirs.resize(size - 1);
    return dirs;
}

int open_for_child(const std::string &path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

[[noreturn]] void report_and_end(int report)
{
    const int failure = errno;
    ssize_t ignored = write(report, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

// In the child, between fork and exec: only calls safe there. Reports a
// failure's errno on `report` and ends.
[[noreturn]] void become_child(const child_setup &setup, pid_t parent, const int moves[][2], int move_count,
                               const sigset_t &mask, const char *file, char *const argv[], char *const envp[],
                               int report)
{
    // Gone with this program, even when it is killed outright.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    if (setup.own_process_group)
        setpgid(0, 0);
    // Every source out of the way of every target first (the targets are
    // 0 to 4, and only a source among them needs a copy above them), then
    // into place. Short of descriptors, neither may be skipped: the child
    // would read and write whatever this program had there (the user's
    // terminal).
    constexpr int ABOVE_TARGETS = 5;
    int lifted[8];
    for (int i = 0; i < move_count; ++i) {
        const int source = moves[i][0];
        lifted[i] = source < 0 || source >= ABOVE_TARGETS ? source : fcntl(source, F_DUPFD_CLOEXEC, ABOVE_TARGETS);
        if (source >= 0 && lifted[i] < 0)
            report_and_end(report);
    }
    for (int i = 0; i < move_count; ++i)
        if (lifted[i] >= 0 && dup2(lifted[i], moves[i][1]) < 0)
            report_and_end(report);
    // SIGXFSZ stays ignored, as here: past the file size limit a write of
    // ffmpeg's fails and it says so, rather than the signal ending it with a core.
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (setup.working_folder.empty() || chdir(setup.working_folder.c_str()) == 0)
        execve(file, argv, envp);
    report_and_end(report);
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

std::string program_file(const std::string &name)
{
    if (name.find('/') != std::string::npos)
        return name;
    const std::string dirs = search_path();
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty entry is the current folder.
        const std::string candidate = (end > begin ? dirs.substr(begin, end - begin) : ".") + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        begin = end + 1;
    }
    return "";
}

int start_child(const std::vector<std::string> &args, const child_setup &setup, child_process &child)
{
    const std::string file = program_file(args.at(0));
    if (file.empty())
        return ENOENT;
    std::vector<std::string> arg_strings = args;
    std::vector<std::string> env_strings = environment_with(setup.environment);
    std::vector<char *> argv = pointers_to(arg_strings);
    std::vector<char *> envp = pointers_to(env_strings);
    // This program holds its signals back for its watching thread and
    // ignores SIGPIPE; the child starts with the mask this program started
    // with, and SIGPIPE at its default.
    const sigset_t mask = signal_mask_at_start();

    std::vector<int> opened;
    auto close_opened = [&] {
        for (int fd : opened)
            close(fd);
    };
    auto make_pipe = [&](int ends[2]) {
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        opened.insert(opened.end(), {ends[0], ends[1]});
        return true;
    };
    int input[2] = {-1, -1}, errors[2] = {-1, -1}, report[2] = {-1, -1};
    int output_fd = -1, error_fd = -1;
    if ((setup.piped_input && !make_pipe(input)) || (setup.piped_errors && !make_pipe(errors)) ||
        !make_pipe(report)) {
        const int failure = errno;
        close_opened();
        return failure;
    }
    for (auto [path, fd] : {std::pair{&setup.output_file, &output_fd}, std::pair{&setup.error_file, &error_fd}}) {
        if (path->empty())
            continue;
        *fd = open_for_child(*path);
        if (*fd < 0) {
            const int failure = errno;
            close_opened();
            return failure;
        }
        opened.push_back(*fd);
    }
    const int moves[][2] = {{setup.descriptor_3, 3}, {setup.descriptor_4, 4}, {input[0], STDIN_FILENO}, {output_fd, STDOUT_FILENO},
                            {errors[1], STDERR_FILENO}, {error_fd, STDERR_FILENO}};

    std::lock_guard<std::mutex> held(reaping);
    if (child.killed) {
        close_opened();
        return ECANCELED;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
        become_child(setup, parent, moves, sizeof moves / sizeof moves[0], mask, file.c_str(), argv.data(),
                     envp.data(), report[1]);
    const int fork_failure = errno;
    if (pid > 0 && setup.own_process_group)
        setpgid(pid, pid);   // as the child does: whichever comes first
    close(report[1]);
    int failure = pid < 0 ? fork_failure : 0;
    if (pid > 0) {
        // Nothing comes when the exec succeeds: the descriptor closes with it.
        ssize_t n;
        while ((n = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (n != sizeof failure)
            failure = 0;
    }
    close(report[0]);
    for (int fd : {input[0], errors[1], output_fd, error_fd})
        if (fd >= 0)
            close(fd);
    if (failure != 0) {
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        for (int fd : {input[1], errors[0]})
            if (fd >= 0)
                close(fd);
        return failure;
    }
    child.pid = pid;
    child.input = input[1];
    child.errors = errors[0];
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
