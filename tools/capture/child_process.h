// Other programs run directly from an argument list, never through a shell.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct child_process {
    pid_t pid = -1;     // until it has been waited for
    int input = -1;     // write end of its standard input, when asked for
    int errors = -1;    // read end of its standard error, when asked for
    int status = 0;     // its wait status, once waited for
    bool killed = false;   // by kill_child: it is not started again
};

struct child_setup {
    bool piped_input = false;
    bool piped_errors = false;
    std::string output_file;   // its standard output, when not empty
    std::string error_file;    // its standard error, when not empty
    // "NAME=value" entries added to (or replacing those of) this environment.
    std::vector<std::string> environment;
    // In a process group of its own, so that a Ctrl-C at the terminal
    // reaches only this program, which then stops the child itself.
    bool own_process_group = false;
    std::string working_folder;   // its current folder, when not empty
    int descriptor_3 = -1;        // given to it as its descriptor 3, when set
    int descriptor_4 = -1;        // and as its descriptor 4
};

// The file start_child runs for `name`: a name with a slash as it is, else
// the first executable file of that name in PATH's folders or, with PATH
// unset, in the system's default path (confstr's _CS_PATH), where execvp
// looks too. Empty when there is none.
std::string program_file(const std::string &name);

// Starts args[0], found by program_file, with the signal mask this program
// started with, SIGPIPE at its default and SIGXFSZ ignored, as here. It
// dies with this program, even one killed outright, and its environment
// never holds the datafile password. Returns 0 or the errno of the failure.
int start_child(const std::vector<std::string> &args, const child_setup &setup, child_process &child);
// Closes its input if still open, waits for it and returns the wait status;
// `usage`, when given, receives its processor time and that of its own children.
int wait_child(child_process &child, rusage *usage = nullptr);
// From any thread: kills it (its whole group, when it has one of its own)
// and waits for it, unless it has been waited for already; a stopped child
// dies too. From then on start_child refuses to start it, so that nothing
// is started behind the back of a program that is ending. Returns its wait
// status.
int kill_child(child_process &child);
