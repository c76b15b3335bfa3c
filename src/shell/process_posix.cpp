// What the player asks of the system about itself, on POSIX systems.

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include "shell.h"

namespace {

void *spin_until(void *done)
{
    // Only this thread: the library's own, which see the key come, keep
    // their priority. Where the system has no idle policy, the highest
    // niceness is the nearest.
    sched_param none {};
    if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) != 0)
        (void)nice(19);
    auto *until = reinterpret_cast<bool (*)()>(done);
    while (!until()) {
    }
    return nullptr;
}

}  // namespace

void spin_at_lowest_priority(bool (*until)())
{
    // On a thread of its own, so that the main thread, which releases
    // everything once the wait is over, keeps its priority: a thread may
    // not leave the idle policy without a privilege.
    pthread_t spinner;
    if (pthread_create(&spinner, nullptr, spin_until, reinterpret_cast<void *>(until)) == 0) {
        pthread_join(spinner, nullptr);
        return;
    }
    while (!until()) {
    }
}

void broken_pipe_is_an_error()
{
    signal(SIGPIPE, SIG_IGN);
}

void show_when_no_output(const char *) {}
