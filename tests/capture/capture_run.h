// Running varo-capture and reading what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "virtual_stage/virtual_stage.h"

// A fresh scratch folder, removed with everything in it by the destructor.
struct scratch_folder {
    std::string path;
    scratch_folder();
    ~scratch_folder();
};

// What a folder holds, sorted.
std::vector<std::string> names_in(const std::string &folder);

struct run_result {
    int status;          // exit status, or -1 if it did not exit
    std::string errors;  // its standard error
    std::string output;  // its standard output
};

// Runs varo-capture with `args` on this build's data.varo (unless --data
// is among them), with `environment` entries ("NAME=value") added or replaced.
run_result run_capture(const std::vector<std::string> &args, const std::vector<std::string> &environment = {});
// Runs varo-capture with exactly `args`, in `folder` when it is not empty.
run_result run_capture_as_given(const std::vector<std::string> &args, const std::string &folder = "");
// Runs any program (found as the capture finds ffmpeg), in `folder` when
// it is not empty.
run_result run_program(const std::vector<std::string> &args, const std::string &folder = "");
// Runs any program found on PATH and returns its standard output.
std::string output_of(const std::vector<std::string> &args);

std::string file_bytes(const std::string &path);
bool path_exists(const std::string &path);

// What ffprobe says of `path`: the given -show_entries, one line per item,
// fields comma-separated.
std::string probe(const std::string &path, const std::string &entries, const std::string &streams = "");

// The lines of a text, without the empty ones.
std::vector<std::string> lines_of(const std::string &text);
// The whole numbers of ffprobe's lines (one field per line).
std::vector<std::int64_t> numbers_in(const std::string &text);

// Decoded pictures of a video file, as RGB bytes: the decoded frames whose
// numbers (from 0, in showing order) are in `frames`, in that order.
std::vector<std::string> decoded_frames(const std::string &path, const std::vector<int> &frames);

// A PNG as its palette (256 x r,g,b, as written) and its 8-bit pixels.
struct palette_picture {
    int colour_type = -1;
    int width = 0, height = 0;
    std::vector<unsigned char> palette;
    std::vector<unsigned char> pixels;
};
palette_picture read_png(const std::string &path);
// Its colours, as a display shows them: r,g,b for each pixel.
std::string png_as_rgb(const palette_picture &p);

// A 16-bit stereo WAV as interleaved samples, with its rate.
struct sound_track {
    int rate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;
};
sound_track read_wav(const std::string &path);

// The same showing on the virtual stage, in this process: its trace is
// the reference for where every moment of a capture lies. The cues of the
// showing are then those of cues_played().
std::vector<stage_event> showing_trace(unsigned seed, std::int64_t frame_cost_us, std::int64_t &film_end_us);

// Seconds as the capture's options take them, to the microsecond.
std::string seconds_arg(std::int64_t us);
