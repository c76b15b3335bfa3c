// The ffmpeg program making an MP4 or a GIF from a Matroska stream of raw
// pictures (and sound) on its standard input. It is run directly, never
// through a shell: file names are passed to it as they are.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output_kinds.h"

// True when there is an ffmpeg program to start (see program_file).
bool ffmpeg_available();

// Starts ffmpeg writing the open file `output` as `kind`, from pictures at
// `fps` a second scaled by `scale`, and gives it the stream's head. With
// `captions`, a pipe holding a whole WebVTT file, the output carries them
// as its subtitle track.
bool start_ffmpeg(const output_kind_row &kind, int output, int fps, double scale, std::string &error,
                  int captions = -1);
// An ffmpeg that takes nothing, or does nothing once the stream has ended,
// for this long is stopped and the output fails.
constexpr int DEFAULT_STALL_LIMIT_S = 60;
void set_ffmpeg_stall_limit(double seconds);
// A picture in the kind's layout shown from `at_us`, or sound frames
// starting at `at_us`. False when ffmpeg has stopped taking them.
bool write_to_ffmpeg(int track, std::int64_t at_us, const void *data, std::size_t size);
// Ends the stream and waits for ffmpeg to finish the file, which must then
// begin as its kind does; `usage`, when given, receives the processor time
// ffmpeg took. On failure `error` says why: a failed write of ffmpeg's in
// the system's words when its message gives them.
bool finish_ffmpeg(std::string &error, rusage *usage = nullptr);
// Kills ffmpeg (stopped or not) and reaps it, from any thread: a write
// to it or a wait for it then returns at once.
void stop_ffmpeg_now();
// Stops ffmpeg without waiting for a whole file (after a failure).
void abandon_ffmpeg();

// While `into` is set, every block written to ffmpeg is kept there too:
// the benchmark gives ffmpeg the very same stream again from memory.
struct stream_block {
    int track;
    std::int64_t at_us;
    std::string bytes;
};
void keep_blocks_in(std::vector<stream_block> *into);

// Microseconds from the window's start of picture `index`, and of sound
// frame `frame`, to the nearest.
std::int64_t picture_offset_us(std::int64_t index, int fps);
std::int64_t sound_offset_us(std::int64_t frame);
