// What the command line of varo-capture asks for.
#pragma once

#include <cstdint>
#include <string>

enum class output_kind {
    mp4,         // H.264 pictures and AAC sound, through ffmpeg
    gif,         // animated GIF, through ffmpeg
    wav,         // the sound track alone
    png_folder,  // lossless 8-bit palette PNG frames and sound.wav in one folder
};

struct capture_options {
    std::string output;
    output_kind kind = output_kind::png_folder;
    std::string data_path = "data.varo";
    bool seed_given = false;
    unsigned seed = 0;
    std::int64_t frame_cost_us = 0;  // filled with the default when not given
    int fps = 0;                     // filled with the default of the kind when not given
    std::int64_t from_us = 0;
    std::int64_t to_us = -1;         // -1: to the end of the closing hold
    std::int64_t hold_us = 0;
    double scale = 1.0;
    bool quiet = false;
};

// A frame step of the player on an ordinary idle machine under Xvfb: the
// 1 ms tick takes about 1.09 ms, composing 0.1 to 0.2 ms and the present
// 0.09 ms, so about 1.4 ms, and a reveal strip (stretch_blit and tick)
// about 1.57 ms. Over the film's frame steps (639 of them strips) that
// averages about 1.44 ms, which is also the median frame step measured in
// a whole showing of the player.
constexpr std::int64_t DEFAULT_FRAME_COST_US = 1440;
constexpr int DEFAULT_FPS = 60;
// GIF frame times are whole hundredths of a second.
constexpr int DEFAULT_GIF_FPS = 50;
// The player waits for a key on the closing caption; the capture shows it this long.
constexpr std::int64_t DEFAULT_HOLD_US = 3000000;

// Parses argv into `options`. On a bad command line it prints why (and the
// usage) on stderr and returns false; `asked_for_help` is set for --help.
bool parse_capture_options(int argc, char *argv[], capture_options &options, bool &asked_for_help);
void print_usage(const char *program);
