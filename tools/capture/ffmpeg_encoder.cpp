#include "ffmpeg_encoder.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "child_process.h"
#include "screen_colours.h"

namespace {

constexpr const char *FFMPEG = "ffmpeg";
child_process encoder;
output_kind kind_now = output_kind::mp4;
std::vector<unsigned char> raw_picture;  // the last picture as ffmpeg takes it

bool executable_on_path(const char *name)
{
    const char *path = std::getenv("PATH");
    if (!path)
        return false;
    std::string dirs = path;
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
        begin = end + 1;
    }
    return false;
}

// The picture size after scaling, even in both directions (H.264 in
// 4:2:0 needs it).
std::string scaled_size(double scale)
{
    auto even = [&](int full) { return std::max(2, static_cast<int>(full * scale / 2.0) * 2); };
    return std::to_string(even(640)) + ":" + std::to_string(even(480));
}

// Pictures for H.264 go in as YUV 4:2:0 (BT.601, limited range), made here
// with a lookup per palette entry; GIF pictures go in as RGB for the
// palette filters.
std::vector<std::string> ffmpeg_arguments(output_kind kind, const std::string &path, const std::string &wav_path,
                                          int fps, double scale)
{
    const bool yuv = kind == output_kind::mp4;
    std::vector<std::string> a = {FFMPEG, "-hide_banner", "-loglevel", "error", "-y",
                                  "-f", "rawvideo", "-pix_fmt", yuv ? "yuv420p" : "rgb24",
                                  "-color_range", "tv", "-colorspace", "bt470bg",
                                  "-video_size", "640x480", "-framerate", std::to_string(fps), "-i", "pipe:0"};
    const std::string resize = scale == 1.0 ? "" : "scale=" + scaled_size(scale) + ":flags=area,";
    if (kind == output_kind::mp4) {
        a.insert(a.end(), {"-i", wav_path, "-map", "0:v:0", "-map", "1:a:0"});
        if (!resize.empty())
            a.insert(a.end(), {"-vf", resize.substr(0, resize.size() - 1)});
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart", "-fflags", "+bitexact",
                           "-f", "mp4", path});
    } else {
        // Each picture has at most 256 colours: a palette of its own keeps them.
        a.insert(a.end(), {"-vf",
                           resize + "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
                                    "[b][p]paletteuse=new=1:dither=none",
                           "-f", "gif", path});
    }
    return a;
}

struct yuv {
    int y, u, v;
};

// BT.601 in limited range, as ffmpeg's own conversion from RGB makes it.
yuv to_yuv(const unsigned char *rgb)
{
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    const double y = 16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0;
    const double u = 128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0;
    const double v = 128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0;
    return {static_cast<int>(y + 0.5), static_cast<int>(u + 0.5), static_cast<int>(v + 0.5)};
}

void picture_as_yuv(const BITMAP *picture, const unsigned char colours[256 * 3], unsigned char *out)
{
    yuv table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = to_yuv(colours + i * 3);
    const int w = picture->w, h = picture->h;
    unsigned char *luma = out;
    unsigned char *cb = out + w * h;
    unsigned char *cr = cb + (w / 2) * (h / 2);
    for (int y = 0; y < h; ++y) {
        const unsigned char *row = picture->line[y];
        for (int x = 0; x < w; ++x)
            *luma++ = static_cast<unsigned char>(table[row[x]].y);
    }
    // Each chroma sample is the mean of its 2 by 2 pixels.
    for (int y = 0; y < h; y += 2) {
        const unsigned char *top = picture->line[y];
        const unsigned char *bottom = picture->line[y + 1];
        for (int x = 0; x < w; x += 2) {
            const yuv &a = table[top[x]], &b = table[top[x + 1]], &c = table[bottom[x]], &d = table[bottom[x + 1]];
            *cb++ = static_cast<unsigned char>((a.u + b.u + c.u + d.u + 2) / 4);
            *cr++ = static_cast<unsigned char>((a.v + b.v + c.v + d.v + 2) / 4);
        }
    }
}

void picture_as_rgb(const BITMAP *picture, const unsigned char colours[256 * 3], unsigned char *out)
{
    for (int y = 0; y < picture->h; ++y) {
        const unsigned char *row = picture->line[y];
        for (int x = 0; x < picture->w; ++x, out += 3)
            std::memcpy(out, colours + row[x] * 3, 3);
    }
}

bool write_all(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string exit_text(int status)
{
    if (WIFEXITED(status))
        return "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + "); its message is above";
    if (WIFSIGNALED(status))
        return "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
    return "ffmpeg failed";
}

}  // namespace

bool ffmpeg_available()
{
    return executable_on_path(FFMPEG);
}

bool start_ffmpeg(output_kind kind, const std::string &path, const std::string &wav_path, int fps, double scale,
                  std::string &error)
{
    const std::vector<std::string> args = ffmpeg_arguments(kind, path, wav_path, fps, scale);
    child_setup setup;
    setup.piped_input = true;
    const int failed = start_child(args, setup, encoder);
    if (failed != 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(failed) +
                " (it comes with the Debian package ffmpeg)";
        return false;
    }
    kind_now = kind;
    raw_picture.assign(kind == output_kind::mp4 ? 640 * 480 * 3 / 2 : 640 * 480 * 3, 0);
    return true;
}

bool send_picture(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error)
{
    if (!unchanged) {
        unsigned char colours[256 * 3];
        widen_palette(palette, colours);
        if (kind_now == output_kind::mp4)
            picture_as_yuv(picture, colours, raw_picture.data());
        else
            picture_as_rgb(picture, colours, raw_picture.data());
    }
    if (write_all(encoder.input, raw_picture.data(), raw_picture.size()))
        return true;
    // ffmpeg has gone: its own exit says why.
    finish_ffmpeg(error);
    return false;
}

bool finish_ffmpeg(std::string &error)
{
    const int status = wait_child(encoder);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    error = exit_text(status);
    return false;
}

void abandon_ffmpeg()
{
    if (encoder.pid > 0)
        kill(encoder.pid, SIGTERM);
    wait_child(encoder);
}
