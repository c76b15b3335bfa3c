// varo-capture-gif-bench: the GIF of the whole film, as varo-capture
// writes it (the film's own palettes, only what changed on the display),
// beside the route the capture took before: every picture at 50 a second
// as RGB through ffmpeg's palettegen and paletteuse, a palette analysed for
// each picture, with the film played in this process as the capture played
// it. Both make the same showing (seed 1); they run alternately, a few
// rounds, in one run, and the table gives their medians, the sizes and the
// ratios. Not a test: the times depend on the machine and on what else
// runs on it, so the load is printed too.
//
// usage: varo-capture-gif-bench [--rounds N] [--data PATH] [--capture PATH]

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "capture/child_process.h"
#include "capture/ffmpeg_process.h"
#include "capture/film_showing.h"
#include "capture/matroska_stream.h"
#include "capture/picture_layouts.h"
#include "capture/picture_sampler.h"
#include "datafile_loader/write_all.h"
#include "resources/screen_size.h"

namespace {

constexpr int GIF_FPS = 50;

struct route {
    const char *what;
    std::vector<double> wall, cpu;
    std::uintmax_t bytes = 0;
};

double own_cpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

// The earlier route: each picture, held ones too, to ffmpeg as RGB.
int to_ffmpeg = -1;
std::vector<unsigned char> rgb;
bool rgb_picture_to_ffmpeg(const BITMAP *picture, const RGB *palette, std::int64_t index, bool repeat,
                           std::string &)
{
    std::vector<unsigned char> pixels(static_cast<std::size_t>(picture->w) * static_cast<std::size_t>(picture->h));
    if (!repeat) {
        for (int y = 0; y < picture->h; ++y)
            std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->w),
                        picture->line[y], static_cast<std::size_t>(picture->w));
        convert_picture(pixel_layout::rgb24, pixels.data(), picture->w, picture->h, palette, rgb.data());
    }
    const std::string head = matroska_block_head(PICTURE_TRACK, picture_offset_us(index, GIF_FPS), rgb.size());
    return write_all(to_ffmpeg, head.data(), head.size()) && write_all(to_ffmpeg, rgb.data(), rgb.size());
}

void follow_stretch(std::int64_t from_us, std::int64_t to_us)
{
    sample_stretch(from_us, to_us);
}

bool time_palettegen_route(const std::string &out, double &wall, double &cpu)
{
    const std::vector<std::string> args = {
        "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "matroska", "-i", "pipe:0",
        "-vf", "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];[b][p]paletteuse=new=1:dither=none",
        "-fps_mode", "vfr", "-r", std::to_string(GIF_FPS), "-fflags", "+bitexact", "-f", "gif", out};
    child_setup setup;
    setup.piped_input = true;
    child_process ffmpeg;
    const auto started = clock_type::now();
    const double cpu_before = own_cpu();
    if (start_child(args, setup, ffmpeg) != 0)
        return false;
    to_ffmpeg = ffmpeg.input;
    rgb.resize(layout_bytes(pixel_layout::rgb24, SCREEN_W_PX, SCREEN_H_PX));
    const std::string head = matroska_head(SCREEN_W_PX, SCREEN_H_PX, layout_fourcc(pixel_layout::rgb24), 0);
    bool ok = write_all(to_ffmpeg, head.data(), head.size());
    if (ok) {
        try {
            begin_pictures({0, NO_END_YET, GIF_FPS}, rgb_picture_to_ffmpeg);
            stage_on_advance = follow_stretch;
            const std::int64_t film_end = play_film_from_start(1, DEFAULT_FRAME_COST_US);
            stage_on_advance = nullptr;
            end_window_at(film_end + DEFAULT_HOLD_US);
            sample_stretch(film_end, film_end + DEFAULT_HOLD_US);
        } catch (const capture_failed &) {
            stage_on_advance = nullptr;
            ok = false;
        }
    }
    rusage usage{};
    const int status = wait_child(ffmpeg, &usage);
    wall = since(started);
    cpu = own_cpu() - cpu_before + seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    const auto [rounds, data, capture] = read_bench_arguments(argc, argv, 2);
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    if (!open_film(data, error)) {
        std::fprintf(stderr, "varo-capture-gif-bench: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("varo-capture-gif-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);

    route routes[] = {{"before: ffmpeg's palettegen, each picture", {}, {}},
                      {"now: varo-capture's own GIF writer", {}, {}}};
    for (int r = 0; r < rounds; ++r)
        for (std::size_t c = 0; c < 2; ++c) {
            const std::string out = (scratch / (c == 0 ? "before.gif" : "now.gif")).string();
            double wall = 0, cpu = 0;
            const bool ok = c == 0 ? time_palettegen_route(out, wall, cpu) : time_capture(capture, data, out, wall, cpu);
            std::error_code failed;
            routes[c].bytes = std::filesystem::file_size(out, failed);
            std::filesystem::remove(out, failed);
            if (!ok) {
                std::fprintf(stderr, "varo-capture-gif-bench: %s failed\n", routes[c].what);
                std::filesystem::remove_all(scratch);
                close_film();
                return 1;
            }
            routes[c].wall.push_back(wall);
            routes[c].cpu.push_back(cpu);
        }
    std::filesystem::remove_all(scratch);
    close_film();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("the whole film as a GIF, 640x480 at %d pictures a second, seed 1\n", GIF_FPS);
    std::printf("%-44s %8s %8s %8s\n", "route", "wall s", "MB", "cpu s");
    for (const route &r : routes)
        std::printf("%-44s %8.2f %8.2f %8.2f\n", r.what, median(r.wall), static_cast<double>(r.bytes) / 1e6,
                    median(r.cpu));
    std::printf("%-44s %7.1fx %7.1fx %7.1fx\n", "before / now", median(routes[0].wall) / median(routes[1].wall),
                static_cast<double>(routes[0].bytes) / static_cast<double>(routes[1].bytes),
                median(routes[0].cpu) / median(routes[1].cpu));
    std::printf("medians of %d rounds, run alternately; load average while measuring %.1f %.1f %.1f on %u "
                "processors\n",
                rounds, load[0], load[1], load[2], std::thread::hardware_concurrency());
    return 0;
}
