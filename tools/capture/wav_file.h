// The sound track as a 16-bit stereo file at MIX_RATE, written in pieces
// through libsndfile, with every write of it checked here.
//
// A WAV's sizes are 32-bit: a track of more than 4 GiB (about 6 h 45 min)
// cannot be one. Such a track is written as RF64 instead, the WAV of 64-bit
// sizes (EBU Tech 3306, same .wav name), which ffmpeg, sox and libsndfile
// read; every shorter track stays a plain WAV.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

enum class wav_container { wav, rf64 };

// The container a track of `frames` sample frames needs.
wav_container container_for(std::int64_t frames);
const char *container_name(wav_container c);

struct wav_writer {
    SNDFILE *file = nullptr;
    int fd = -1;
    int failure = 0;     // errno of the first write that failed
    std::string shown;   // its name in messages
};

// Starts writing into `fd` (an empty file opened for writing, which the
// writer then owns) in `container`; `shown` names it in messages.
bool open_wav(wav_writer &w, int fd, const std::string &shown, wav_container container, std::string &error);
bool write_wav_piece(wav_writer &w, const std::vector<std::int16_t> &samples, std::string &error);
// Completes the header, forces the file to the disk and closes it.
bool close_wav(wav_writer &w, std::string &error);
// Closes it without completing it (after a failure elsewhere).
void abandon_wav(wav_writer &w);
