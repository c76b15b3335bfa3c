// What the player asks of the system about itself, on Windows.

#include <allegro.h>
#include <winalleg.h>

#include "resources/datafile_password.h"
#include "shell.h"

void keep_secrets_in()
{
    // Windows writes no core file of its own accord; the password still
    // leaves the environment before any child could inherit it.
    datafile_password();
}

void spin_at_lowest_priority(bool (*until)())
{
    // A Windows thread may come back from the idle priority: the wait runs
    // on the main thread, and the release after it at the usual priority.
    const HANDLE self = GetCurrentThread();
    const int was = GetThreadPriority(self);
    SetThreadPriority(self, THREAD_PRIORITY_IDLE);
    while (!until()) {
    }
    SetThreadPriority(self, was);
}

// Windows has no SIGPIPE: a write to a pipe nobody reads only fails.
void broken_pipe_is_an_error() {}
