#include "ffmpeg_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "file_writing.h"
#include "matroska_stream.h"
#include "picture_layouts.h"
#include "resources/screen_size.h"
#include "sound_mix.h"

namespace {

constexpr const char *FFMPEG = "ffmpeg";
// A larger pipe lets a whole picture wait in it while ffmpeg is busy.
constexpr int PIPE_BYTES = 1 << 20;
child_process encoder;
bool stream_failed = false;
std::vector<stream_block> *kept_blocks = nullptr;
// ffmpeg's messages pass through this program, so that a failure can say
// whether it said anything and, when a write of its failed, why.
std::thread relay;
std::string ffmpeg_said;   // its last words
constexpr std::size_t WORDS_KEPT = 8192;
long long stall_limit_ms = DEFAULT_STALL_LIMIT_S * 1000;
bool ffmpeg_stalled = false;
bool ffmpeg_idle_at_end = false;   // stalled after its stream had ended
int output_fd = -1;
const output_kind_row *output_kind = nullptr;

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
    return std::to_string(even(SCREEN_W_PX)) + ":" + std::to_string(even(SCREEN_H_PX));
}

// Every picture carries its time, so a held picture comes once and the
// file keeps it for its whole duration ("-fps_mode vfr"), on a clock of
// `fps` ticks a second ("-r"), on which every picture's time falls exactly.
// The colour tags say what the pictures are: sRGB colours (BT.709
// primaries, sRGB transfer) in BT.601 YUV of limited range.
std::vector<std::string> ffmpeg_arguments(const output_kind_row &kind, int fps, double scale)
{
    // Without -xerror, ffmpeg that fails to write its file's end (a full
    // disk) says so and still exits 0, leaving a damaged file.
    std::vector<std::string> a = {FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-xerror", "-y",
                                  "-f", "matroska", "-i", "pipe:0"};
    const std::string resize = scale == 1.0 ? "" : "scale=" + scaled_size(scale) + ":flags=area";
    if (kind.pixels == pixel_layout::yuv420) {
        if (!resize.empty())
            a.insert(a.end(), {"-vf", resize});
        // A key picture at the first picture of every 4 s, about as often
        // as at a steady 60 a second: a player seeks to one and decodes on.
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt", "yuv420p",
                           "-force_key_frames", "expr:gte(t,n_forced*4)",
                           "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-colorspace", "bt470bg",
                           "-color_range", "tv", "-movflags", "+faststart"});
    } else {
        // Each picture has at most 256 colours: a palette of its own keeps them.
        a.insert(a.end(), {"-vf",
                           (resize.empty() ? "" : resize + ",") +
                               "split[a][b];[a]palettegen=stats_mode=single:reserve_transparent=0[p];"
                               "[b][p]paletteuse=new=1:dither=none"});
    }
    a.insert(a.end(), {"-fps_mode", "vfr", "-r", std::to_string(fps)});
    if (kind.sound == sound_place::in_the_file)
        // The fast coder takes two thirds of the default's time and, on
        // this film's sounds, comes closer to the track (38.8 against 32.0
        // dB signal to noise at the same rate).
        a.insert(a.end(), {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k"});
    // The output is the file this program made, handed over open: ffmpeg
    // never sees its name (no "name:" can be taken for a protocol), and a
    // name swapped meanwhile is not written through. Through /proc rather
    // than a pipe, so that the MP4's index can be moved to its front.
    a.insert(a.end(), {"-fflags", "+bitexact", "-f", kind.extension + 1, "file:/proc/self/fd/3"});
    return a;
}

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until the pipe takes more; false when it has taken nothing for
// the stall limit.
bool wait_for_room(int fd, long long since_ms)
{
    for (;;) {
        const long long left = since_ms + stall_limit_ms - now_ms();
        if (left <= 0) {
            ffmpeg_stalled = true;
            return false;
        }
        pollfd p{fd, POLLOUT, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min(left, 1000LL)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

bool write_parts(int fd, iovec *parts, int count)
{
    long long progress_ms = now_ms();
    while (count > 0) {
        ssize_t n = writev(fd, parts, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (!wait_for_room(fd, progress_ms))
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        progress_ms = now_ms();
        while (count > 0 && static_cast<std::size_t>(n) >= parts->iov_len) {
            n -= static_cast<ssize_t>(parts->iov_len);
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char *>(parts->iov_base) + n;
            parts->iov_len -= static_cast<std::size_t>(n);
        }
    }
    return true;
}

void relay_messages(int from)
{
    char text[4096];
    for (;;) {
        const ssize_t n = read(from, text, sizeof text);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        write_all(STDERR_FILENO, text, static_cast<std::size_t>(n));
        ffmpeg_said.append(text, static_cast<std::size_t>(n));
        if (ffmpeg_said.size() > WORDS_KEPT)
            ffmpeg_said.erase(0, ffmpeg_said.size() - WORDS_KEPT);
    }
    close(from);
}

void end_relay()
{
    if (relay.joinable())
        relay.join();
}

// How far ffmpeg's output has come: the bytes it has written (its file,
// and the moving of the MP4's index to the front, which writes without
// growing it), else its file's size. Processor time is no progress: an
// ffmpeg that spins makes none.
long long output_progress(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/io", static_cast<int>(pid));
    if (std::FILE *f = std::fopen(name, "re")) {
        char key[32];
        unsigned long long value = 0;
        long long written = -1;
        while (std::fscanf(f, "%31s %llu", key, &value) == 2)
            if (std::strcmp(key, "wchar:") == 0)
                written = static_cast<long long>(value);
        std::fclose(f);
        if (written >= 0)
            return written;
    }
    struct stat info {};
    return fstat(output_fd, &info) == 0 ? static_cast<long long>(info.st_size) : 0;
}

// Waits for ffmpeg to end, once its stream has ended; false when its
// output makes no progress for the stall limit (stopped, stuck or spinning).
bool await_end_of(pid_t pid)
{
    long long last = output_progress(pid);
    long long progress_ms = now_ms();
    for (;;) {
        siginfo_t info {};
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno != EINTR)
            return true;   // already reaped, by an interruption
        if (info.si_pid != 0)
            return true;
        const long long done = output_progress(pid);
        if (done != last) {
            last = done;
            progress_ms = now_ms();
        } else if (now_ms() - progress_ms >= stall_limit_ms) {
            ffmpeg_stalled = true;
            ffmpeg_idle_at_end = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::uint64_t big_endian(const unsigned char *bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// An MP4's boxes, one after the other, fill the file exactly: the file
// type box first, and among them the index ("moov") that a player needs.
bool whole_mp4(off_t size)
{
    bool indexed = false;
    off_t at = 0;
    while (at < size) {
        unsigned char head[16] = {};
        if (size - at < 8 || pread(output_fd, head, sizeof head, at) < 8)
            return false;
        std::uint64_t box = big_endian(head, 4);
        if (box == 1) {
            if (size - at < 16)
                return false;
            box = big_endian(head + 8, 8);
        } else if (box == 0) {
            box = static_cast<std::uint64_t>(size - at);   // to the end of the file
        }
        if (box < 8 || box > static_cast<std::uint64_t>(size - at))
            return false;
        if (at == 0 && std::memcmp(head + 4, "ftyp", 4) != 0)
            return false;
        indexed = indexed || std::memcmp(head + 4, "moov", 4) == 0;
        at += static_cast<off_t>(box);
    }
    return indexed;
}

// A GIF begins with its signature and ends with its trailer byte.
bool whole_gif(off_t size)
{
    unsigned char head[6] = {}, last = 0;
    return size > 6 && pread(output_fd, head, sizeof head, 0) == 6 &&
           (std::memcmp(head, "GIF87a", 6) == 0 || std::memcmp(head, "GIF89a", 6) == 0) &&
           pread(output_fd, &last, 1, size - 1) == 1 && last == 0x3B;
}

// What ffmpeg wrote is a whole file of its kind, not a stub that only
// begins as one.
bool output_is_whole()
{
    struct stat info {};
    if (fstat(output_fd, &info) != 0)
        return false;
    if (std::strcmp(output_kind->extension, ".mp4") == 0)
        return whole_mp4(info.st_size);
    if (std::strcmp(output_kind->extension, ".gif") == 0)
        return whole_gif(info.st_size);
    return info.st_size > 0;
}

std::string stall_text()
{
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", static_cast<double>(stall_limit_ms) / 1000.0);
    if (ffmpeg_idle_at_end)
        return std::string("ffmpeg wrote nothing for ") + limit +
               " s after the film had ended and was stopped (see --stall-limit)";
    return std::string("ffmpeg took nothing for ") + limit + " s and was stopped (see --stall-limit)";
}

std::string exit_text(int status)
{
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "ffmpeg stopped before it had taken every picture";
    if (WIFSIGNALED(status))
        return "ffmpeg was ended by signal " + std::to_string(WTERMSIG(status));
    // A write of ffmpeg's that failed is told in the system's words.
    for (int reason : {ENOSPC, EDQUOT, EFBIG, EIO, EROFS, EACCES})
        if (ffmpeg_said.find(std::strerror(reason)) != std::string::npos)
            return std::string(std::strerror(reason)) + " (ffmpeg's message is above)";
    const std::string failed = "ffmpeg failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    return failed + (ffmpeg_said.empty() ? " and gave no reason" : "; its message is above");
}

}  // namespace

bool ffmpeg_available()
{
    return executable_on_path(FFMPEG);
}

bool start_ffmpeg(const output_kind_row &kind, int output, int fps, double scale, std::string &error)
{
    child_setup setup;
    setup.piped_input = true;
    setup.piped_errors = true;
    setup.own_process_group = true;
    setup.descriptor_3 = output;
    output_fd = output;
    output_kind = &kind;
    ffmpeg_stalled = ffmpeg_idle_at_end = false;
    const int failed = start_child(ffmpeg_arguments(kind, fps, scale), setup, encoder);
    if (failed != 0) {
        error = std::string("cannot start ffmpeg: ") + std::strerror(failed) +
                (failed == ENOENT ? " (it comes with the Debian package ffmpeg)" : "");
        return false;
    }
    ffmpeg_said.clear();
    try {
        relay = std::thread(relay_messages, encoder.errors);
    } catch (const std::system_error &) {
        kill_child(encoder);
        close(encoder.errors);
        error = "cannot start ffmpeg: no thread to read its messages";
        return false;
    }
    fcntl(encoder.input, F_SETPIPE_SZ, PIPE_BYTES);
    // Written without blocking, so that an ffmpeg that stops taking is noticed.
    fcntl(encoder.input, F_SETFL, fcntl(encoder.input, F_GETFL) | O_NONBLOCK);
    stream_failed = false;
    const int sound_rate = kind.sound == sound_place::in_the_file ? MIX_RATE : 0;
    std::string head = matroska_head(SCREEN_W_PX, SCREEN_H_PX, layout_fourcc(kind.pixels), sound_rate);
    iovec part{head.data(), head.size()};
    stream_failed = !write_parts(encoder.input, &part, 1);
    return true;
}

bool write_to_ffmpeg(int track, std::int64_t at_us, const void *data, std::size_t size)
{
    if (stream_failed)
        return false;
    if (kept_blocks)
        kept_blocks->push_back({track, at_us, std::string(static_cast<const char *>(data), size)});
    std::string head = matroska_block_head(track, at_us, size);
    iovec parts[2] = {{head.data(), head.size()}, {const_cast<void *>(data), size}};
    stream_failed = !write_parts(encoder.input, parts, 2);
    return !stream_failed;
}

bool finish_ffmpeg(std::string &error, rusage *usage)
{
    if (ffmpeg_stalled) {
        kill_child(encoder);
        end_relay();
        error = stall_text();
        return false;
    }
    if (encoder.input >= 0)
        close(encoder.input);
    encoder.input = -1;
    if (!await_end_of(encoder.pid)) {
        kill_child(encoder);
        end_relay();
        error = stall_text();
        return false;
    }
    const int status = wait_child(encoder, usage);
    end_relay();
    if (!stream_failed && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        if (output_is_whole())
            return true;
        error = std::string("ffmpeg ended without writing a whole ") + (output_kind->extension + 1) + " file";
        return false;
    }
    error = exit_text(status);
    return false;
}

void stop_ffmpeg_now()
{
    // Its file is thrown away: it need not finish it, nor say it could not.
    kill_child(encoder);
}

void abandon_ffmpeg()
{
    stop_ffmpeg_now();
    end_relay();
}

void set_ffmpeg_stall_limit(double seconds)
{
    stall_limit_ms = static_cast<long long>(seconds * 1000.0);
}

void keep_blocks_in(std::vector<stream_block> *into)
{
    kept_blocks = into;
}

std::int64_t picture_offset_us(std::int64_t index, int fps)
{
    return (index * 2000000 + fps) / (2 * fps);
}

std::int64_t sound_offset_us(std::int64_t frame)
{
    return (frame * 2000000 + MIX_RATE) / (2 * MIX_RATE);
}
