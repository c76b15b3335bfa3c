// A Matroska stream of uncompressed pictures and 16-bit sound, written as
// the film plays: the form in which ffmpeg takes each picture with its own
// exact time on a pipe (its raw-video input has no times at all), so a
// picture that is held goes over once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int PICTURE_TRACK = 1;
constexpr int SOUND_TRACK = 2;

// The stream's head: one picture track of `width` by `height` pixels in the
// raw layout named by `fourcc` ("I420", "RGB\x18"), and, when asked, a
// stereo 16-bit sound track at `sound_rate`. Times count microseconds.
std::string matroska_head(int width, int height, const char fourcc[4], int sound_rate);

// What goes before a block of `size` bytes on `track` starting at `at_us`;
// the block's bytes follow it as they are.
std::string matroska_block_head(int track, std::int64_t at_us, std::size_t size);
