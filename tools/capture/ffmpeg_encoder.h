// Pictures and sound on their way to ffmpeg, on a thread of their own: the
// film goes on playing while the last picture is converted and piped, and
// ffmpeg encodes in its own process, so the work spreads over the cores.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output_kinds.h"

// Starts ffmpeg (see ffmpeg_process.h) and the thread that feeds it.
bool start_encoding(const output_kind_row &kind, int output, int fps, double scale, int captions,
                    std::string &error);
// Picture `index` of the window: a copy is queued (waiting while the queue
// is full). With `again`, it is the picture before once more. False when
// ffmpeg has stopped taking pictures.
bool queue_picture(const BITMAP *picture, const RGB *palette, std::int64_t index, bool again);
// Sound frames starting at frame `first` of the track (waiting while the
// queue is full).
bool queue_sound(std::vector<std::int16_t> samples, std::int64_t first);
// The index of the last picture queued, or -1.
std::int64_t last_picture_queued();
// Sends what is queued, ends the stream and waits for ffmpeg's file.
bool finish_encoding(std::string &error);
// Stops the thread and ffmpeg at once (after a failure or an interruption).
void abandon_encoding();
// From any thread: every wait for room ends, nothing more is queued, and
// ffmpeg is killed and reaped, even when it is stopped.
void interrupt_encoding();
