// varo-capture-bench: how fast the capture renders the whole film, as a
// ratio of the time taken to the showing's own length, for the sound
// alone, for PNG frames and for MP4, and beside the MP4 the floor: ffmpeg
// alone taking the very same stream (the same distinct pictures, and the
// sound) from memory with the same settings. All are run side by side
// (alternating, a few rounds) on the same machine in one run. Not a test:
// the figures depend on the machine and on what else runs on it, so the
// load is printed too.
//
// usage: varo-capture-bench [--rounds N] [--data PATH] [--capture PATH]

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/bench/bench_common.h"
#include "capture/capture_options.h"
#include "capture/capture_session.h"
#include "capture/child_process.h"
#include "capture/ffmpeg_process.h"
#include "capture/film_showing.h"
#include "capture/matroska_stream.h"

namespace {


struct timed_case {
    const char *what;
    std::vector<double> wall, cpu;
};

// ffmpeg alone: the stream the capture gave it, from memory, to `out`.
bool time_ffmpeg_alone(const output_kind_row &kind, const std::vector<stream_block> &blocks, bool with_sound,
                       const std::string &out, double &wall, double &cpu)
{
    output_kind_row as_run = kind;
    if (!with_sound)
        as_run.sound = sound_place::none;
    std::string error;
    // Read and write: ffmpeg's file is read back to see that it is whole.
    const int output = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        return false;
    const auto started = clock_type::now();
    if (!start_ffmpeg(as_run, output, output_kind_of(out)->default_fps, 1.0, error)) {
        close(output);
        return false;
    }
    for (const stream_block &b : blocks)
        if ((with_sound || b.track == PICTURE_TRACK) &&
            !write_to_ffmpeg(b.track, b.at_us, b.bytes.data(), b.bytes.size()))
            break;
    rusage usage{};
    const bool ok = finish_ffmpeg(error, &usage);
    wall = since(started);
    close(output);
    cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    if (!ok)
        std::fprintf(stderr, "varo-capture-bench: %s\n", error.c_str());
    return ok;
}

// The stream an MP4 capture of the whole film gives ffmpeg, kept block by
// block, made in this process through the capture's own phases.
bool record_mp4_stream(const std::string &data, const std::string &out, std::vector<stream_block> &blocks)
{
    capture_options options;
    options.output = out;
    options.kind = output_kind_of(out);
    options.data_path = data;
    options.seed_given = true;
    options.seed = 1;
    options.frame_cost_us = DEFAULT_FRAME_COST_US;
    options.fps = options.kind->default_fps;
    options.hold_us = DEFAULT_HOLD_US;
    options.quiet = true;
    keep_blocks_in(&blocks);
    std::string error;
    const bool ok = open_capture(options, error) && show_the_film(error) && write_the_sound(error) &&
                    finish_the_pictures(error) && commit_capture(error);
    keep_blocks_in(nullptr);
    if (!ok)
        fail_capture(error);
    return ok;
}

}  // namespace

int main(int argc, char *argv[])
{
    const auto [rounds, data, capture] = read_bench_arguments(argc, argv, 3);
    std::signal(SIGPIPE, SIG_IGN);

    // The film once on the virtual stage in this process: its length, and
    // what drawing it costs with nothing taken from it.
    std::string error;
    if (!open_film(data, error)) {
        std::fprintf(stderr, "varo-capture-bench: %s\n", error.c_str());
        return 1;
    }
    const auto started = clock_type::now();
    const std::int64_t film_us = play_film_from_start(1, DEFAULT_FRAME_COST_US);
    const double showing_s = since(started);
    close_film();
    const double length_s = static_cast<double>(film_us + DEFAULT_HOLD_US) / 1e6;

    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("varo-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::vector<stream_block> blocks;
    if (!record_mp4_stream(data, (scratch / "recorded.mp4").string(), blocks)) {
        std::filesystem::remove_all(scratch);
        return 1;
    }
    std::size_t pictures = 0, picture_bytes = 0, sound_bytes = 0;
    for (const stream_block &b : blocks) {
        pictures += b.track == PICTURE_TRACK;
        (b.track == PICTURE_TRACK ? picture_bytes : sound_bytes) += b.bytes.size();
    }

    const output_kind_row &mp4 = *output_kind_of("film.mp4");
    const int all_pictures = static_cast<int>(((film_us + DEFAULT_HOLD_US) * mp4.default_fps + 999999) / 1000000);
    std::vector<timed_case> cases = {{"sound only (WAV)", {}, {}},
                                     {"PNG frames", {}, {}},
                                     {"MP4 (varo-capture)", {}, {}},
                                     {"  ffmpeg alone: its pictures", {}, {}},
                                     {"  ffmpeg alone: its pictures and sound", {}, {}}};
    const char *outputs[] = {"film.wav", "frames", "film.mp4", "alone.mp4", "alone.mp4"};
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < cases.size(); ++c) {
            const std::string out = (scratch / outputs[c]).string();
            double wall = 0, cpu = 0;
            const bool ok = c < 3 ? time_capture(capture, data, out, wall, cpu)
                                  : time_ffmpeg_alone(mp4, blocks, c == 4, out, wall, cpu);
            std::filesystem::remove_all(out);
            if (!ok) {
                std::fprintf(stderr, "varo-capture-bench: %s failed\n", cases[c].what);
                std::filesystem::remove_all(scratch);
                return 1;
            }
            cases[c].wall.push_back(wall);
            cases[c].cpu.push_back(cpu);
        }
    std::filesystem::remove_all(scratch);

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("showing: %.2f s (film %.2f s + %.1f s caption hold), frame cost %lld us\n", length_s,
                static_cast<double>(film_us) / 1e6, static_cast<double>(DEFAULT_HOLD_US) / 1e6,
                static_cast<long long>(DEFAULT_FRAME_COST_US));
    std::printf("one showing drawn on the virtual stage, nothing taken from it: %.2f s, ratio %.3f\n", showing_s,
                showing_s / length_s);
    std::printf("MP4 stream to ffmpeg: %zu distinct pictures of %d at %d a second (%.0f MB), sound %.1f MB\n",
                pictures, all_pictures, mp4.default_fps, static_cast<double>(picture_bytes) / 1e6,
                static_cast<double>(sound_bytes) / 1e6);
    std::printf("%-40s %8s %8s %8s\n", "output", "wall s", "ratio", "cpu s");
    for (const timed_case &c : cases)
        std::printf("%-40s %8.2f %8.3f %8.2f\n", c.what, median(c.wall), median(c.wall) / length_s, median(c.cpu));
    std::printf("ratio: wall time / the showing's length; cpu: processor time with ffmpeg's\n");
    std::printf("medians of %d rounds; load average while measuring %.1f %.1f %.1f on %u processors\n", rounds,
                load[0], load[1], load[2], std::thread::hardware_concurrency());
    return 0;
}
