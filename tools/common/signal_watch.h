// Ctrl-C, Ctrl-\, a hangup and a session's polite kill end a tool the way the
// standard tools end: it stops what it started, removes what it half wrote,
// and then ends by the same signal, so that its caller sees which one.
//
// The signals are taken by a thread of their own rather than a handler, so
// that what a signal must wake (a condition variable, a child to kill) is
// woken from plain code, at any moment, whatever the main thread waits in.
#pragma once

#include <signal.h>

// Call first in main, before any other thread starts. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT, each unless it was ignored when the program started
// (nohup, a script's background job), are held back in every thread and taken by the
// watching thread, which records the first and calls `on_signal` with each,
// on that thread. False, with errno set, when the thread cannot start.
bool watch_signals(void (*on_signal)(int signal_number));

// The first signal taken, or 0.
int signal_taken();

// Ends the program by `signal_number` with its default action, as if it had
// never been caught: a shell then sees 128 + its number.
[[noreturn]] void end_by_signal(int signal_number);

// For the main thread when a signal has been taken: the watcher is ending
// the program, and nothing else must (an exit status would hide the signal).
[[noreturn]] void await_end_by_signal();

// The signal mask the program started with, for a child to start with.
sigset_t signal_mask_at_start();
