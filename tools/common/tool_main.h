// What a tool that reads the film does around its own work, the same in
// every tool: how main starts and ends, and how the run's work ends
// whatever it throws.
#pragma once

#include <functional>
#include <string>

// The whole of main: standard streams guarded, crash signals taken (see
// crash_signals.h), writes past the file size limit made to fail rather
// than end the program, the process kept out of core dumps and the
// datafile password out of the environment before anything could hand them
// on, then `run`, and last standard output's write errors, told as
// `program`'s.
int tool_main(const char *program, int (*run)(int argc, char *argv[]), int argc, char *argv[]);

// The run's work on the main thread. A thrown error fails the run like any
// other, through `fail`, so that what was made is removed and the reason
// told; either way the making ends with the work.
int run_making(const std::function<int()> &work, int (*fail)(const std::string &why));
