// Video files made by the ffmpeg program, fed raw pictures on a pipe. The
// program is run directly, never through a shell: file names are passed
// to it as they are.
#pragma once

#include <allegro.h>

#include <string>

#include "capture_options.h"

// True when an ffmpeg program is found on PATH.
bool ffmpeg_available();

// Starts ffmpeg writing `path` as an MP4 (with the sound in `wav_path`) or
// a GIF (no sound; `wav_path` unused), 640x480 pictures at `fps`, scaled
// by `scale`.
bool start_ffmpeg(output_kind kind, const std::string &path, const std::string &wav_path, int fps, double scale,
                  std::string &error);
bool send_picture(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error);
// Ends the input and waits for ffmpeg to finish the file.
bool finish_ffmpeg(std::string &error);
// Stops ffmpeg without waiting for a whole file (after a failure).
void abandon_ffmpeg();
