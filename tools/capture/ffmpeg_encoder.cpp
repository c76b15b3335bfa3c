/*
 * Hands pictures and sound from the thread that plays the film to ffmpeg through one bounded
 * queue, which a single feeder thread empties in order. The queueing calls wait for room, fill a
 * block and append it; the feeder converts pictures and writes to ffmpeg with `lock` released.
 * Queue, counts and flags are shared under `lock`, and both sides sleep on `changed`. A run goes
 * from start_encoding through the queueing calls to finish_encoding, which drains the queue, or
 * abandon_encoding, which drops it.
 */
#include "ffmpeg_encoder.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "ffmpeg_process.h"
#include "matroska_stream.h"
#include "picture_layouts.h"
#include "resources/screen_size.h"

namespace {

struct queued_block {
    int track;
    std::int64_t index;                 // picture index, or first sound frame
    bool again = false;                 // the picture before once more
    std::vector<unsigned char> pixels;  // palette indices, row after row
    PALETTE palette{};
    std::vector<std::int16_t> sound;
};

// Few pictures and pieces of sound wait at once: enough to ride over
// ffmpeg's pauses, few enough to keep the memory small and flat however
// long the output.
constexpr int MOST_PICTURES_WAITING = 6;
constexpr int MOST_SOUNDS_WAITING = 8;

pixel_layout layout = pixel_layout::none;
int fps_now = 0;
std::mutex lock;
std::condition_variable changed;
std::deque<queued_block> waiting;
std::vector<std::vector<unsigned char>> spare_pixels;
// Both counts include the block the feeder is sending, since they fall only after the write.
int pictures_waiting = 0;
int sounds_waiting = 0;
bool closing = false;
// Not cleared by start_encoding: once interrupted, nothing more is queued.
bool interrupted = false;
bool abandoned = false;
bool failed = false;
std::int64_t last_queued = -1;
std::thread feeder;

// `converted` must outlive the call: a repeat sends again what the last new picture left there, so
// the first picture queued cannot be a repeat.
bool send(const queued_block &block, std::vector<unsigned char> &converted)
{
    if (block.track == SOUND_TRACK)
        return write_to_ffmpeg(SOUND_TRACK, sound_offset_us(block.index), block.sound.data(),
                               block.sound.size() * sizeof(std::int16_t));
    if (!block.again)
        convert_picture(layout, block.pixels.data(), SCREEN_W_PX, SCREEN_H_PX, block.palette, converted.data());
    // Times are rounded to the nearest microsecond: picture 1 at 60 a second gives (2000000 + 60)
    // / 120 = 16667.
    return write_to_ffmpeg(PICTURE_TRACK, picture_offset_us(block.index, fps_now), converted.data(),
                           converted.size());
}

void feed_ffmpeg(std::vector<unsigned char> &converted)
{
    for (;;) {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [] { return !waiting.empty() || closing; });
        // Closing alone lets the queue run empty first; abandoning leaves at once.
        if (waiting.empty() || abandoned)
            return;
        queued_block block = std::move(waiting.front());
        waiting.pop_front();
        // After a failure blocks are still taken off, unsent, so the queue empties and
        // stop_feeder's join returns.
        const bool skip = failed;
        held.unlock();

        const bool sent = skip || send(block, converted);

        held.lock();
        failed = failed || !sent;
        if (block.track == PICTURE_TRACK) {
            --pictures_waiting;
            spare_pixels.push_back(std::move(block.pixels));
        } else {
            --sounds_waiting;
        }
        changed.notify_all();
    }
}

// An exception must not end the program from this thread, past its clean-up.
void feeding_thread()
{
    try {
        std::vector<unsigned char> converted(layout_bytes(layout, SCREEN_W_PX, SCREEN_H_PX));
        feed_ffmpeg(converted);
    } catch (const std::exception &) {
        std::lock_guard<std::mutex> held(lock);
        failed = true;
        changed.notify_all();
    }
}

// Waits until `room` says there is room; false when nothing more may be
// queued (ffmpeg stopped taking, or an interruption).
template <typename room_test>
bool wait_for_room(std::unique_lock<std::mutex> &held, room_test room)
{
    // The caller holds the lock on entry and again on return; a failure or interruption wins even
    // when there is room.
    changed.wait(held, [&] { return room() || failed || interrupted; });
    return !failed && !interrupted;
}

void stop_feeder(bool abandon)
{
    {
        std::lock_guard<std::mutex> held(lock);
        closing = true;
        abandoned = abandon;
        changed.notify_all();
    }
    if (feeder.joinable())
        feeder.join();
    // With the feeder joined, nothing else touches the queue, so no lock is needed.
    waiting.clear();
    spare_pixels.clear();
    pictures_waiting = sounds_waiting = 0;
}

bool queue(queued_block block)
{
    std::lock_guard<std::mutex> held(lock);
    // Checked again because the lock was let go after the wait for room.
    if (failed || interrupted)
        return false;
    if (block.track == PICTURE_TRACK) {
        ++pictures_waiting;
        last_queued = block.index;
    } else {
        ++sounds_waiting;
    }
    waiting.push_back(std::move(block));
    changed.notify_all();
    return true;
}

}  // namespace

bool start_encoding(const output_kind_row &kind, int output, int fps, double scale, int captions,
                    std::string &error)
{
    if (!start_ffmpeg(kind, output, fps, scale, error, captions))
        return false;
    // Set before the thread starts, which reads both without the lock.
    layout = kind.pixels;
    fps_now = fps;
    closing = abandoned = failed = false;
    last_queued = -1;
    try {
        feeder = std::thread(feeding_thread);
    } catch (const std::system_error &) {
        abandon_ffmpeg();
        error = "cannot start the thread that feeds ffmpeg";
        return false;
    }
    return true;
}

bool queue_picture(const BITMAP *picture, const RGB *palette, std::int64_t index, bool again)
{
    queued_block block;
    block.track = PICTURE_TRACK;
    block.index = index;
    block.again = again;
    // A repeat has no pixels and does not wait, yet it is counted: with 6 waiting it makes 7, and
    // the next new picture waits until two are sent.
    if (!again) {
        std::unique_lock<std::mutex> held(lock);
        if (!wait_for_room(held, [] { return pictures_waiting < MOST_PICTURES_WAITING; }))
            return false;
        if (!spare_pixels.empty()) {
            block.pixels = std::move(spare_pixels.back());
            spare_pixels.pop_back();
        }
        held.unlock();
        const auto w = static_cast<std::size_t>(picture->w);
        // One byte a pixel; the picture must measure SCREEN_W_PX by SCREEN_H_PX, the size send
        // converts.
        block.pixels.resize(w * static_cast<std::size_t>(picture->h));
        for (int y = 0; y < picture->h; ++y)
            std::memcpy(block.pixels.data() + w * static_cast<std::size_t>(y), picture->line[y], w);
        std::memcpy(block.palette, palette, sizeof(PALETTE));
    }
    return queue(std::move(block));
}

bool queue_sound(std::vector<std::int16_t> samples, std::int64_t first)
{
    if (samples.empty())
        return true;
    {
        std::unique_lock<std::mutex> held(lock);
        if (!wait_for_room(held, [] { return sounds_waiting < MOST_SOUNDS_WAITING; }))
            return false;
    }
    queued_block block;
    block.track = SOUND_TRACK;
    block.index = first;
    block.sound = std::move(samples);
    return queue(std::move(block));
}

std::int64_t last_picture_queued()
{
    // Read without the lock, so this belongs on the thread that queues pictures.
    return last_queued;
}

bool finish_encoding(std::string &error)
{
    // The feeder must be done before finish_ffmpeg closes the pipe it writes to.
    stop_feeder(false);
    return finish_ffmpeg(error);
}

void abandon_encoding()
{
    // ffmpeg goes first: a write the thread is blocked in then fails.
    stop_ffmpeg_now();
    stop_feeder(true);
    abandon_ffmpeg();
}

void interrupt_encoding()
{
    {
        // Released before ffmpeg is killed, which waits for its end; the feeder is left for
        // abandon_encoding or finish_encoding to join.
        std::lock_guard<std::mutex> held(lock);
        interrupted = true;
        changed.notify_all();
    }
    stop_ffmpeg_now();
}
