#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

}  // namespace

int start_child(const std::vector<std::string> &args, const child_setup &setup, child_process &child)
{
    std::vector<std::string> arg_strings = args;
    std::vector<std::string> env_strings = environment_with(setup.environment);
    std::vector<char *> argv = pointers_to(arg_strings);
    std::vector<char *> envp = pointers_to(env_strings);

    int fds[2] = {-1, -1};
    if (setup.piped_input && pipe(fds) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup.piped_input) {
        posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    const int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (!setup.output_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.output_file.c_str(), write_flags, 0644);
    if (!setup.error_file.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.error_file.c_str(), write_flags, 0644);
    if (!setup.working_folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, setup.working_folder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (setup.own_process_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    const int spawned = posix_spawnp(&child.pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (setup.piped_input) {
        close(fds[0]);
        if (spawned == 0)
            child.input = fds[1];
        else
            close(fds[1]);
    }
    if (spawned != 0)
        child.pid = -1;
    return spawned;
}

int wait_child(child_process &child, rusage *usage)
{
    if (child.input >= 0)
        close(child.input);
    child.input = -1;
    int status = 0;
    if (child.pid > 0)
        while (wait4(child.pid, &status, 0, usage) < 0 && errno == EINTR) {
        }
    child.pid = -1;
    return status;
}
