// What the player asks of the system about itself, on Windows.

#include <allegro.h>
#include <winalleg.h>

#include "shell.h"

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

void show_when_no_output(const char *text)
{
    // Captioned with the window's title, as the library's own boxes are.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        MessageBoxA(nullptr, text, WINDOW_TITLE, MB_OK | MB_ICONERROR);
}
