// A tool's standard output fails the way the standard tools' does: a
// closed, full or broken output ends the program with status 1 and
// "PROGRAM: write error: REASON" on standard error, never with status 0
// having written nothing, nor by SIGPIPE.
#pragma once

// First thing in main: SIGPIPE is ignored (a reader gone is a write error),
// and a standard descriptor that is closed is held by /dev/null, read-only,
// so that no file the program opens lands there and writes to it fail.
void guard_standard_streams();

// Last thing in main: flushes standard output and returns `status`, or 1
// after saying why when anything written to it did not arrive.
int close_standard_output(const char *program, int status);
