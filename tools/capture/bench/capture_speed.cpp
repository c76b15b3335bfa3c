// varo-capture-bench: how fast the capture renders the whole film, as a
// ratio of the time taken to the showing's own length, for the sound
// alone, for PNG frames and for MP4, run side by side (alternating, a few
// rounds) on the same machine in one run. Not a test: the figures depend
// on the machine and on what else runs on it, so the load is printed too.
//
// usage: varo-capture-bench [--rounds N] [--data PATH] [--capture PATH]

#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_options.h"
#include "capture/child_process.h"
#include "capture/film_showing.h"

namespace {

struct output_case {
    const char *kind;
    const char *name;   // the output's name in the scratch folder
    std::vector<double> wall, cpu;
};

double seconds_of(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One capture of the whole film; false if it failed.
bool time_capture(const std::string &capture, const std::string &data, const std::string &out, double &wall,
                  double &cpu)
{
    child_process child;
    const auto started = std::chrono::steady_clock::now();
    if (start_child({capture, "--quiet", "--seed", "1", "--data", data, out}, {}, child) != 0)
        return false;
    rusage usage{};
    const int status = wait_child(child, &usage);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    int rounds = 3;
    std::string data = FILM_DATAFILE;
    std::string capture = VARO_CAPTURE;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--data") == 0)
            data = argv[i + 1];
        else if (std::strcmp(argv[i], "--capture") == 0)
            capture = argv[i + 1];
    }

    // The film once on the virtual stage in this process: its length, and
    // what one unseen showing costs (the capture plays it twice).
    std::string error;
    if (!open_film(data, error)) {
        std::fprintf(stderr, "varo-capture-bench: %s\n", error.c_str());
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t film_us = play_film_from_start(1, DEFAULT_FRAME_COST_US);
    const double showing_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    close_film();
    const double length_s = static_cast<double>(film_us + DEFAULT_HOLD_US) / 1e6;

    std::vector<output_case> cases = {{"sound only (WAV)", "film.wav", {}, {}},
                                      {"PNG frames", "frames", {}, {}},
                                      {"MP4", "film.mp4", {}, {}}};
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("varo-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    for (int r = 0; r < rounds; ++r)
        for (output_case &c : cases) {
            const std::string out = (scratch / c.name).string();
            double wall = 0, cpu = 0;
            const bool ok = time_capture(capture, data, out, wall, cpu);
            std::filesystem::remove_all(out);
            if (!ok) {
                std::fprintf(stderr, "varo-capture-bench: the capture to %s failed\n", c.name);
                std::filesystem::remove_all(scratch);
                return 1;
            }
            c.wall.push_back(wall);
            c.cpu.push_back(cpu);
        }
    std::filesystem::remove_all(scratch);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("showing: %.2f s (film %.2f s + %.1f s caption hold) at %d pictures a second, frame cost %lld us\n",
                length_s, static_cast<double>(film_us) / 1e6, static_cast<double>(DEFAULT_HOLD_US) / 1e6,
                DEFAULT_FPS, static_cast<long long>(DEFAULT_FRAME_COST_US));
    std::printf("one unseen showing on the virtual stage: %.2f s\n", showing_s);
    std::printf("%-18s %10s %10s %16s\n", "output", "wall s", "ratio", "cpu s (w/ ffmpeg)");
    for (const output_case &c : cases)
        std::printf("%-18s %10.2f %10.3f %16.2f\n", c.kind, median(c.wall), median(c.wall) / length_s,
                    median(c.cpu));
    std::printf("medians of %d rounds; load average while measuring %.1f %.1f %.1f on %u processors\n", rounds,
                load[0], load[1], load[2], std::thread::hardware_concurrency());
    return 0;
}
