// Ctrl-C, Ctrl-Break and closing the console end the showing the way Esc
// does, where the program has a console: the handler only raises the quit
// request, the release runs once on the main thread, and the program then
// ends with the status Windows gives a program ended by Ctrl-C,
// STATUS_CONTROL_C_EXIT.

#include <allegro.h>
#include <winalleg.h>

#include <atomic>
#include <cstdlib>

#include "film/quit_request.h"
#include "shell.h"

namespace {

// Set once a failure message is up: nothing is left to release then but
// the message, and a console event ends the program at once.
std::atomic<bool> message_up{false};
std::atomic<bool> caught{false};

BOOL WINAPI on_console_event(DWORD event)
{
    if (message_up.load())
        return FALSE;   // the next handler, Windows's own, ends the program
    caught.store(true);
    request_quit();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
        return TRUE;
    // Closing the console, logging off, shutting down: Windows ends the
    // program as soon as this returns, so it never does. The main thread
    // ends the program once the release has run (or Windows does, when its
    // few seconds of patience are up).
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

// A program started with Ctrl-C ignored inherits that and is never told of
// one: nothing to note.
void note_signals_at_start() {}

void take_over_signals()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void failure_message_up()
{
    message_up.store(true);
    if (caught.load())
        std::exit(end_by_caught_signal(1));   // one came before the failure: no message to wait for
}

int end_by_caught_signal(int status)
{
    return caught.load() ? static_cast<int>(STATUS_CONTROL_C_EXIT) : status;
}
