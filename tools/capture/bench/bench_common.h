// What the capture's benchmarks share: their clocks, their medians and
// their command line (--rounds N, --data PATH, --capture PATH).
#pragma once

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture/child_process.h"

using clock_type = std::chrono::steady_clock;

inline double seconds_of(const timeval &t)
{
    // For example, 2 s and 500000 us give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

inline double since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Sorts its own copy, so the caller's figures keep their order. An even count gives the upper of
// the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and v[2] is 3.
inline double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct bench_arguments {
    int rounds;
    std::string data = FILM_DATAFILE;
    std::string capture = VARO_CAPTURE;
};

inline bench_arguments read_bench_arguments(int argc, char *argv[], int rounds)
{
    bench_arguments a{rounds};
    // Options are read in pairs of name and value; a last name without a value is left unread, and
    // an unknown name is skipped with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        // Text that is no number reads as 0 and is raised to 1, so at least one round is run.
        if (std::strcmp(argv[i], "--rounds") == 0)
            a.rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--data") == 0)
            a.data = argv[i + 1];
        else if (std::strcmp(argv[i], "--capture") == 0)
            a.capture = argv[i + 1];
    }
    return a;
}

// One capture of the whole film (seed 1) by the program itself, to `out`;
// false if it failed.
inline bool time_capture(const std::string &capture, const std::string &data, const std::string &out,
                         double &wall, double &cpu)
{
    child_process child;
    const auto started = clock_type::now();
    // On this return wall and cpu keep the caller's values.
    if (start_child({capture, "--quiet", "--seed", "1", "--data", data, out}, {}, child) != 0)
        return false;
    rusage usage{};
    const int status = wait_child(child, &usage);
    wall = since(started);
    cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    // A child ended by a signal counts as failed too, though wall and cpu are already set.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
