#include "ffmpeg_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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

// The picture size after scaling (see scaled_length), as ffmpeg's scale
// filter takes it.
std::string scaled_size(double scale)
{
    return std::to_string(scaled_length(SCREEN_W_PX, scale)) + ":" + std::to_string(scaled_length(SCREEN_H_PX, scale));
}

// Every picture carries its time, so a held picture comes once and the
// file keeps it for its whole duration ("-fps_mode vfr"), on a clock of
// `fps` ticks a second ("-r"), on which every picture's time falls exactly.
// The colour tags say what the pictures are: sRGB colours (BT.709
// primaries, sRGB transfer), in BT.601 YUV of limited range for H.264.
std::vector<std::string> ffmpeg_arguments(const output_kind_row &kind, int fps, double scale, bool captions)
{
    // Without -xerror, ffmpeg that fails to write its file's end (a full
    // disk) says so and still exits 0, leaving a damaged file.
    std::vector<std::string> a = {FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-xerror", "-y",
                                  "-f", "matroska", "-i", "pipe:0"};
    // The captions as a second input, its subtitle track: mov_text, the
    // subtitles browsers show from an MP4, or WebVTT itself in an MKV.
    if (captions)
        a.insert(a.end(), {"-f", "webvtt", "-i", "pipe:4", "-map", "0", "-map", "1", "-c:s",
                           kind.codec == video_codec::h264 ? "mov_text" : "webvtt"});
    const std::string resize = scale == 1.0 ? "" : "scale=" + scaled_size(scale) + ":flags=area";
    const char *format = kind.extension + 1;
    switch (kind.codec) {
    case video_codec::h264:
        if (!resize.empty())
            a.insert(a.end(), {"-vf", resize});
        // A key picture at the first picture of every 4 s, about as often
        // as at a steady 60 a second: a player seeks to one and decodes on.
        a.insert(a.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-pix_fmt",
                           kind.pixels == pixel_layout::yuv444 ? "yuv444p" : "yuv420p",
                           "-force_key_frames", "expr:gte(t,n_forced*4)",
                           "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-colorspace", "bt470bg",
                           "-color_range", "tv", "-movflags", "+faststart"});
        break;
    case video_codec::ffv1:
        // As archives keep FFV1: version 3, every picture a key picture,
        // each slice with its checksum, so damage stays within a slice and
        // is found. RGB goes in as it is (bgr0 is its byte order).
        a.insert(a.end(), {"-c:v", "ffv1", "-level", "3", "-g", "1", "-slicecrc", "1", "-coder", "1", "-context", "1", "-pix_fmt", "bgr0",
                           "-color_primaries", "bt709", "-color_trc", "iec61966-2-1", "-colorspace", "rgb",
                           "-c:a", "flac"});
        format = "matroska";
        break;
    case video_codec::gif:   // written by this program (gif_writer.h)
    case video_codec::none:
        break;
    }
    a.insert(a.end(), {"-fps_mode", "vfr", "-r", std::to_string(fps)});
    if (kind.codec == video_codec::h264)
        // The fast coder takes two thirds of the default's time and, on
        // this film's sounds, comes closer to the track (38.8 against 32.0
        // dB signal to noise at the same rate).
        a.insert(a.end(), {"-c:a", "aac", "-aac_coder", "fast", "-b:a", "192k"});
    // The output is the file this program made, handed over open: ffmpeg
    // never sees its name (no "name:" can be taken for a protocol), and a
    // name swapped meanwhile is not written through. Through /proc rather
    // than a pipe, so that the MP4's index can be moved to its front.
    a.insert(a.end(), {"-fflags", "+bitexact", "-f", format, "file:/proc/self/fd/3"});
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

// One Matroska element's head at `at`: its ID's and size's bytes read, the
// size in `size` (all ones: unknown). False when the file has no whole head there.
bool matroska_element(off_t at, off_t file_size, std::uint32_t &id, std::uint64_t &size, off_t &body)
{
    unsigned char head[12] = {};
    const ssize_t got = pread(output_fd, head, sizeof head, at);
    if (got < 2)
        return false;
    int id_length = 1;
    while (id_length <= 4 && !(head[0] & (0x80 >> (id_length - 1))))
        ++id_length;
    if (id_length > 4 || got < id_length + 1)
        return false;
    id = static_cast<std::uint32_t>(big_endian(head, id_length));
    const unsigned char first = head[id_length];
    int size_length = 1;
    while (size_length <= 8 && !(first & (0x80 >> (size_length - 1))))
        ++size_length;
    if (size_length > 8 || got < id_length + size_length)
        return false;
    size = big_endian(head + id_length, size_length) & ((std::uint64_t{1} << (7 * size_length)) - 1);
    body = at + id_length + size_length;
    return body <= file_size;
}

// A Matroska file is its EBML head, then one segment whose size, written at
// the end, reaches the end of the file exactly.
bool whole_matroska(off_t file_size)
{
    constexpr std::uint32_t EBML = 0x1A45DFA3, SEGMENT = 0x18538067;
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    off_t body = 0;
    if (!matroska_element(0, file_size, id, size, body) || id != EBML ||
        size > static_cast<std::uint64_t>(file_size - body))
        return false;
    const off_t segment_at = body + static_cast<off_t>(size);
    if (!matroska_element(segment_at, file_size, id, size, body) || id != SEGMENT)
        return false;
    return size == static_cast<std::uint64_t>(file_size - body);
}

// What ffmpeg wrote is a whole file of its kind, not a stub that only
// begins as one.
bool output_is_whole()
{
    struct stat info {};
    if (fstat(output_fd, &info) != 0)
        return false;
    switch (output_kind->codec) {
    case video_codec::h264: return whole_mp4(info.st_size);
    case video_codec::ffv1: return whole_matroska(info.st_size);
    case video_codec::gif:
    case video_codec::none: break;
    }
    return false;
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
    return !program_file(FFMPEG).empty();
}

bool start_ffmpeg(const output_kind_row &kind, int output, int fps, double scale, std::string &error, int captions)
{
    child_setup setup;
    setup.piped_input = true;
    setup.piped_errors = true;
    setup.own_process_group = true;
    setup.descriptor_3 = output;
    setup.descriptor_4 = captions;
    output_fd = output;
    output_kind = &kind;
    ffmpeg_stalled = ffmpeg_idle_at_end = false;
    const int failed = start_child(ffmpeg_arguments(kind, fps, scale, captions >= 0), setup, encoder);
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
