/*
 * Blocks the ending signals in the whole program and lets one detached thread collect them with
 * sigwait, note the first and pass each to a hook. The other functions report that signal, end the
 * program by it or give back the original mask.
 */
#include "signal_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

constexpr int WATCHED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> first_signal{0};
void (*hook)(int) = nullptr;
bool mask_saved = false;
sigset_t mask_at_start;

void take_signals(sigset_t watched)
{
    for (;;) {
        int taken = 0;
        if (sigwait(&watched, &taken) != 0)
            continue;
        int none = 0;
        // Succeeds only while the value is 0: SIGTERM after SIGINT leaves SIGINT recorded, though
        // the hook runs for both.
        first_signal.compare_exchange_strong(none, taken);
        if (hook)
            hook(taken);
    }
}

}  // namespace

bool watch_signals(void (*on_signal)(int))
{
    hook = on_signal;
    sigset_t watched;
    sigemptyset(&watched);
    for (int s : WATCHED) {
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            sigaddset(&watched, s);
    }
    // Must precede the thread's creation: new threads inherit this mask, and sigwait needs its
    // signals blocked.
    pthread_sigmask(SIG_BLOCK, &watched, &mask_at_start);
    mask_saved = true;
    try {
        std::thread(take_signals, watched).detach();
    } catch (const std::system_error &e) {
        pthread_sigmask(SIG_SETMASK, &mask_at_start, nullptr);
        errno = e.code().value();
        return false;
    }
    return true;
}

int signal_taken()
{
    return first_signal.load();
}

void end_by_signal(int signal_number)
{
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    // The default action is restored before unblocking, so a pending signal ends the program at
    // once.
    sigaction(signal_number, &by_default, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);   // only if the signal's default is not to end
}

void await_end_by_signal()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

sigset_t signal_mask_at_start()
{
    sigset_t mask;
    // Without a watch the current mask is still the original one.
    if (mask_saved)
        return mask_at_start;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}
