// What the command line of varo-capture asks for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "virtual_stage/virtual_stage.h"
#include "output_kinds.h"

struct capture_options {
    std::string output;
    const output_kind_row *kind = nullptr;
    std::string data_path;           // empty: data.varo here, else the installed one
    bool seed_given = false;
    unsigned seed = 0;
    std::int64_t frame_cost_us = 0;  // filled with the default when not given
    int fps = 0;                     // filled with the default of the kind when not given
    std::int64_t from_us = 0;
    std::int64_t to_us = -1;         // -1: to the end of the closing hold
    std::int64_t hold_us = 0;
    double scale = 1.0;
    double stall_limit_s = 60.0;     // ffmpeg taking nothing this long fails the output
    bool full_chroma = false;        // --chroma=444: the MP4 in 4:4:4
    bool chroma_given = false;
    bool quiet = false;
};

// The player waits for a key on the closing caption; the capture shows it this long.
constexpr std::int64_t DEFAULT_HOLD_US = 3000000;

enum class command_line {
    capture,      // go ahead
    help,         // --help or -h: the usage on standard output, status 0
    version,      // --version: the name and version on standard output, status 0
    usage_error,  // said why on standard error: status 2, nothing written
};

command_line parse_capture_options(int argc, char *argv[], capture_options &options);
void print_usage(std::FILE *to, const char *program);
void print_version();

constexpr const char *DATAFILE_HERE = "data.varo";

// The datafile to play: --data, else data.varo in the current folder when
// there is one, else the one installed with the program.
std::string datafile_to_play(const capture_options &options);
