// A crash signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS,
// SIGTRAP), a real fault or one sent by someone, ends a tool at once by that
// very signal, with what its run had made removed: nothing half written
// stays. Its children go with it (see child_process.h), and no core is
// written (see tool_main.cpp).
//
// The handler may land on any thread at any moment, one that holds the lock
// of made_files.cpp or is inside the allocator among them, so it takes no
// lock and allocates nothing: it reads a table of its own, kept beside the
// records of made_files.cpp, and removes by system calls alone.
#pragma once

#include <sys/types.h>

// Once, first in main. A crash signal ignored at start stays ignored; one
// that had a handler at start (a sanitizer's) gets it once the removal is
// done.
void end_cleanly_on_crash(const char *program);

// The handler's table. A slot for each thing made, once it exists (its
// path, whether a folder, and the identity it was made with): -1 when the
// table is full, and that thing is left to the next run's clean-up.
int note_made_for_crash(const char *path, bool folder, dev_t device, ino_t inode);
// The thing is no longer this run's to remove (committed, or removed).
void forget_made_for_crash(int slot);
// The run's making is over: from then on nothing is removed.
void making_over_for_crash();
