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
//
// A crash signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS,
// SIGTRAP), whether a real fault or sent by someone, ends the program at
// once by that very signal. Nothing of the library may run then: the
// fault may lie in it, and a thread may be holding the window system's
// lock. What the player holds goes with the process: the private copy of
// the datafile has no name, and the window, its colours and the keyboard
// go with the connection to the window system, which the system closes.
// The release does not run, so nothing is released twice and nothing
// draws after it. No core is written, as for SIGQUIT.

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
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP};
constexpr int CRASH_SIGNAL_COUNT = sizeof CRASH_SIGNALS / sizeof CRASH_SIGNALS[0];

struct sigaction at_start[ENDING_SIGNAL_COUNT];
// What each crash signal did at start: the default, ignored, or a
// sanitizer's report.
struct sigaction crash_at_start[CRASH_SIGNAL_COUNT];
std::atomic<int> caught{0};   // the first ending signal, or 0
static_assert(std::atomic<int>::is_always_lock_free, "written in a signal handler");
pid_t player = 0;

template <int count>
sigset_t set_of(const int (&numbers)[count])
{
    sigset_t set;
    sigemptyset(&set);
    for (int number : numbers)
        sigaddset(&set, number);
    return set;
}

sigset_t ending_set()
{
    return set_of(ENDING_SIGNALS);
}

sigset_t crash_set()
{
    return set_of(CRASH_SIGNALS);
}

// Any thread, any moment, perhaps inside the library or the window
// system's lock: only rmdir, sigaction and raise. What the signal did at start
// acts as this handler returns: the signal sent again, or the faulting
// instruction run again.
extern "C" void on_crash_signal(int number)
{
    // Empty unless something unexpected went into it.
    if (const char *folder = sound_client_folder(); folder[0])
        rmdir(folder);
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i)
        if (CRASH_SIGNALS[i] == number)
            sigaction(number, &crash_at_start[i], nullptr);
    raise(number);
}

// May run on any thread, at any moment; only atomics, rmdir, sigaction and raise.
extern "C" void on_ending_signal(int number)
{
    if (message_up.load()) {
        if (const char *folder = sound_client_folder(); folder[0])
            rmdir(folder);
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
// A crash signal sent during the library's start waits for ours too (a
// real fault while it is held back ends the program by it at once).
void note_signals_at_start()
{
    const sigset_t set = ending_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (int i = 0; i < ENDING_SIGNAL_COUNT; ++i)
        sigaction(ENDING_SIGNALS[i], nullptr, &at_start[i]);
    const sigset_t crashes = crash_set();
    pthread_sigmask(SIG_BLOCK, &crashes, nullptr);
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i)
        sigaction(CRASH_SIGNALS[i], nullptr, &crash_at_start[i]);
    // Past the file size limit, the private copy of the datafile fails to
    // be written (EFBIG), and the load says so, rather than the signal
    // ending the program without a word.
    signal(SIGXFSZ, SIG_IGN);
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
    struct sigaction crash {};
    crash.sa_handler = on_crash_signal;
    sigfillset(&crash.sa_mask);
    for (int i = 0; i < CRASH_SIGNAL_COUNT; ++i)
        sigaction(CRASH_SIGNALS[i], crash_at_start[i].sa_handler == SIG_IGN ? &crash_at_start[i] : &crash, nullptr);
    sigset_t set = ending_set();
    const sigset_t crashes = crash_set();
    sigorset(&set, &set, &crashes);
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
        // first, as exit would have, and what exit removes goes too.
        if (status != 0)
            allegro_exit();
        remove_sound_client_folder();
        raise(number);
    }
    // Whatever came from the release on acts now, as it did at start.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return status;
}
