// Ctrl-C, Ctrl-\, a kill and a hang-up (SIGINT, SIGQUIT, SIGTERM, SIGHUP)
// end the showing the way Esc does: the handler only raises the quit
// request, the release runs once on the main thread, and then the program
// ends by the same signal, so that whoever started it sees why it ended.
// SIGQUIT's core is not written: the program is not dumpable (see
// process_posix.cpp).
//
// The library's X11 driver installs handlers of its own that shut the
// library down inside the handler: one that lands during a screen update
// waits for ever on the library's lock, and others crash. Ours replace them.
// A signal that was ignored when the program started stays ignored.

#include <allegro.h>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

#include "film/quit_request.h"
#include "shell.h"

namespace {

// Set once a failure message is up: nothing is left to release then but
// the message, and a signal ends the program at once.
std::atomic<bool> message_up{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in a signal handler");

constexpr int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
constexpr int ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0];

struct sigaction at_start[ENDING_SIGNAL_COUNT];
std::atomic<int> caught{0};   // the first ending signal, or 0
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");
pid_t player = 0;

sigset_t ending_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : ENDING_SIGNALS)
        sigaddset(&set, number);
    return set;
}

// May run on any thread, at any moment; only atomics, sigaction and raise.
extern "C" void on_ending_signal(int number)
{
    if (message_up.load()) {
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        sigaction(number, &by_default, nullptr);
        raise(number);   // delivered as soon as this handler returns
        return;
    }
    int none = 0;
    caught.compare_exchange_strong(none, number);
    request_quit();
}

// The library shows a failure message with an xmessage child and waits for
// it; a child forked while a message is up goes when the player goes, even
// by SIGKILL, rather than stay on the screen for a program that is gone.
extern "C" void tie_child_to_player()
{
    if (!message_up.load())
        return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != player)
        _exit(1);   // gone already, before the tie was made
}

}  // namespace

// Before the library starts: its handlers must never see these signals, and
// what each one did at start is kept to be put back.
void note_signals_at_start()
{
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], nullptr, &at_start[i]);
}

void take_over_signals()
{
    player = getpid();
    pthread_atfork(nullptr, nullptr, tie_child_to_player);
    struct sigaction ours {};
    ours.sa_handler = on_ending_signal;
    ours.sa_mask = ending_set();
    ours.sa_flags = SA_RESTART;
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], at_start[i].sa_handler == SIG_IGN ? &at_start[i] : &ours, nullptr);
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);   // one that came during the start arrives now
}

void failure_message_up()
{
    message_up.store(true);
    if (caught.load())
        end_by_caught_signal(1);   // one came before the failure: no message to wait for
}

int end_by_caught_signal(int status)
{
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], &at_start[i], nullptr);
    if (const int number = caught.load()) {
        // A set-up failure leaves the library up until exit; shut it down
        // first, as exit would have.
        if (status != 0)
            allegro_exit();
        raise(number);
    }
    // Whatever came from the release on acts now, as it did at start.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return status;
}
