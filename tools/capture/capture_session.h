// One capture, phase by phase. Each phase returns false with `error` set
// when the output cannot be made; fail_capture then leaves nothing behind.
#pragma once

#include <cstdint>
#include <string>

#include "capture_options.h"

// The film, the output's place (claimed under a temporary name) and where
// its pictures go.
bool open_capture(const capture_options &options, std::string &error);
// The film plays once: its pictures go out as it plays and its cues gather
// into the sound track; then the closing hold on its last picture.
bool show_the_film(std::string &error);
// The sound track to the output's end: into ffmpeg's stream or a WAV.
bool write_the_sound(std::string &error);
// The captions of the sound cues heard in the output, or its transcript,
// when it holds them.
bool write_the_captions(std::string &error);
// The pictures' end: ffmpeg finishes its file.
bool finish_the_pictures(std::string &error);
// The output takes its name.
bool commit_capture(std::string &error);

// Stops everything, removes what was written and says why on stderr.
// Returns the exit status, 1; after a signal it waits for the signal's end.
int fail_capture(const std::string &why);
// For the signal watcher, on its thread, whatever the main thread is doing:
// ffmpeg is killed and reaped, everything written is removed, and the
// program ends by the signal. Does nothing once the output is in place.
void end_interrupted_capture(int signal_number);
// One line on stderr saying what was written.
void print_capture_summary();
