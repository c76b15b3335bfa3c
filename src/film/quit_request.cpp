/*
 * One lock-free flag links the timer context to the film, which polls it between steps.
 */
#include "quit_request.h"

#include <atomic>

namespace {
std::atomic<bool> quit_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the timer context may not block");
}

void request_quit()
{
    // Relaxed order suffices: the flag publishes no other data.
    quit_flag.store(true, std::memory_order_relaxed);
}

bool quit_requested()
{
    return quit_flag.load(std::memory_order_relaxed);
}

void withdraw_quit_request()
{
    quit_flag.store(false, std::memory_order_relaxed);
}

void step_begins()
{
    if (quit_requested())
        throw film_stopped{};
}
