#include "capture_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "virtual_stage/virtual_stage.h"
#include "caption_track.h"
#include "film_transcript.h"
#include "ffmpeg_encoder.h"
#include "ffmpeg_process.h"
#include "film_showing.h"
#include "gif_writer.h"
#include "picture_layouts.h"
#include "resources/screen_size.h"
#include "picture_sampler.h"
#include "png_frames.h"
#include "progress_line.h"
#include "sound_mix.h"
#include "staged_output.h"
#include "wav_file.h"
#include "file_writing.h"
#include "made_files.h"
#include "signal_watch.h"

namespace {

capture_options options;
staged_output output;
std::int64_t output_end_us = 0;
std::int64_t rehearsed_end_us = NO_END_YET;   // once the film has been played taking nothing
sound_mixer track;             // the output's sound, mixed as the cues come
std::size_t trace_read = 0;    // how far the showing's trace has been read for cues
bool encoding = false;         // ffmpeg and its feeding thread are running
wav_writer wav;                // the sound file, while it is written
// The track is taken and written a second at a time, so that memory stays
// the same however long the output.
constexpr std::int64_t SOUND_PIECE_FRAMES = MIX_RATE;

std::string seconds(std::int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

std::int64_t pictures_so_far()
{
    return has_pictures(*options.kind) ? pictures_written() : -1;
}

// The cues given so far join the sound track.
void gather_cues()
{
    for (const timed_cue &cue : cues_since(trace_read))
        add_to_mix(track, cue);
}

bool send_sound_until(std::int64_t frame)
{
    const std::int64_t first = track.taken;
    return queue_sound(take_mix(track, frame), first);
}

// When ffmpeg stops taking pictures, its own exit says why.
bool ffmpeg_gave_up(std::string &error)
{
    encoding = false;
    std::string why;
    finish_encoding(why);
    error = "cannot write " + options.output + ": " + why;
    return false;
}

// The track up to frame `end`, a piece at a time, into ffmpeg's stream.
bool send_sound_in_pieces(std::int64_t end, std::string &error)
{
    while (track.taken < end) {
        if (capture_interrupted()) {
            error = "interrupted";
            return false;
        }
        if (!send_sound_until(std::min(end, track.taken + SOUND_PIECE_FRAMES)))
            return ffmpeg_gave_up(error);
    }
    return true;
}

bool sound_goes_to_a_file()
{
    return options.kind->sound == sound_place::the_output || options.kind->sound == sound_place::beside;
}

// A sound file's container follows the whole track's length: known at
// the start when --to keeps it short of a WAV's limit, and otherwise only
// from the rehearsal.
bool sound_file_needs_the_end()
{
    return sound_goes_to_a_file() &&
           !(options.to_us >= 0 && container_for(track_frames(options.from_us, options.to_us)) == wav_container::wav);
}

std::string sound_file_name()
{
    return options.kind->sound == sound_place::the_output ? options.output : options.output + "/sound.wav";
}

// The sound file of a track of `frames`, opened before the showing so that
// each second is written as soon as no cue still to come can reach it:
// the output itself (its temporary file is there already), or sound.wav in
// the frames' folder.
bool open_sound_file(std::int64_t frames, std::string &error)
{
    const std::string shown = sound_file_name();
    const wav_container container = container_for(frames);
    if (container != wav_container::wav)
        std::fprintf(stderr,
                     "varo-capture: the sound track passes 4 GiB, more than a WAV can hold: %s is written as "
                     "%s, the WAV of 64-bit sizes\n",
                     shown.c_str(), container_name(container));
    // The output's own descriptor, never its name: after a signal's
    // clean-up nothing is created again.
    const int fd = options.kind->sound == sound_place::the_output
                       ? fcntl(output.file.fd, F_DUPFD_CLOEXEC, 0)
                       : create_file_in_made_folder(output.folder_fd, "sound.wav");
    if (fd < 0) {
        error = cannot_write(shown, errno);
        return false;
    }
    return open_wav(wav, fd, shown, container, error);
}

// The track up to frame `end` into the sound file, a second at a time.
bool write_sound_until(std::int64_t end, std::string &error)
{
    while (track.taken < end) {
        if (capture_interrupted()) {
            error = "interrupted";
            return false;
        }
        if (!write_wav_piece(wav, take_mix(track, std::min(end, track.taken + SOUND_PIECE_FRAMES)), error))
            return false;
    }
    return true;
}

// While the film plays: the whole seconds that no cue still to come can
// reach, so that the mix holds only the seconds the cues under way still
// sound in, however long the showing.
void write_finished_sound(std::int64_t at_us)
{
    std::int64_t finished = first_frame_reachable_from(track, at_us);
    if (options.to_us >= 0)
        finished = std::min(finished, track_frames(options.from_us, options.to_us));
    finished -= (finished - track.taken) % SOUND_PIECE_FRAMES;
    std::string error;
    if (finished > track.taken && !write_sound_until(finished, error))
        throw capture_failed{error};
}

bool picture_to_png(const BITMAP *picture, const RGB *palette, std::int64_t, bool repeat, std::string &error)
{
    return write_png_frame(picture, palette, repeat, error);
}

bool picture_to_gif(const BITMAP *picture, const RGB *palette, std::int64_t index, bool repeat, std::string &error)
{
    return repeat || add_gif_picture(picture, palette, index, error);
}

bool picture_to_ffmpeg(const BITMAP *picture, const RGB *palette, std::int64_t index, bool repeat,
                       std::string &error)
{
    if (repeat && options.kind->held_picture_once)
        return true;
    // No cue still to come reaches the sound before this picture's instant,
    // so that sound goes first and the stream runs in time order.
    if (options.kind->sound == sound_place::in_the_file &&
        !send_sound_until(first_frame_reachable_from(track, picture_time_us(current_window(), index))))
        return ffmpeg_gave_up(error);
    return queue_picture(picture, palette, index, repeat) || ffmpeg_gave_up(error);
}

// Watches every stretch of the film's time, in which the screen and the
// palette hold still: the cues given before it, its pictures, the window's end.
void follow_showing(std::int64_t from_us, std::int64_t to_us)
{
    if (capture_interrupted())
        throw capture_failed{"interrupted"};
    gather_cues();
    if (wav.file)
        write_finished_sound(to_us);
    if (has_pictures(*options.kind))
        sample_stretch(from_us, to_us);
    show_progress(to_us, pictures_so_far());
    if (options.to_us >= 0 && to_us >= options.to_us)
        throw window_complete{};
}

// The rehearsal takes nothing from the film: it only ends at --to.
void follow_rehearsal(std::int64_t, std::int64_t to_us)
{
    if (capture_interrupted())
        throw capture_failed{"interrupted"};
    if (options.to_us >= 0 && to_us >= options.to_us)
        throw window_complete{};
}

// Where the output will end, known before it is made only by playing the
// film once taking nothing from it (about a fifth of an MP4's time): for
// the share done and the time left, and so only when they are shown, and
// for a sound file's container.
std::int64_t rehearse_the_end()
{
    std::int64_t end = options.to_us;
    stage_on_advance = follow_rehearsal;
    try {
        const std::int64_t showing_end = play_film_from_start(options.seed, options.frame_cost_us) + options.hold_us;
        end = options.to_us < 0 ? showing_end : std::min(options.to_us, showing_end);
    } catch (const window_complete &) {
    }
    stage_on_advance = nullptr;
    return end;
}

// Returns where the output ends: --to, or the end of the closing hold if
// that comes first.
std::int64_t play_and_hold()
{
    std::int64_t end = options.to_us;
    stage_on_advance = follow_showing;
    try {
        const std::int64_t film_end = play_film_from_start(options.seed, options.frame_cost_us);
        stage_on_advance = nullptr;
        gather_cues();
        const std::int64_t showing_end = film_end + options.hold_us;
        end = options.to_us < 0 ? showing_end : std::min(options.to_us, showing_end);
        if (has_pictures(*options.kind)) {
            end_window_at(end);
            sample_stretch(film_end, end);
        }
    } catch (const window_complete &) {
    }
    stage_on_advance = nullptr;
    return end;
}

// ffmpeg reads the captions from the start, so they come from a showing
// played beforehand, taking nothing (the same showing, bit for bit): a
// WebVTT file in a pipe, whole (a few kilobytes, one cue a sound, well
// within a pipe's room), or -1 with `error` set.
int captions_for_ffmpeg(std::string &error)
{
    try {
        rehearsed_end_us = rehearse_the_end();
    } catch (const capture_failed &f) {
        stage_on_advance = nullptr;
        error = f.why;
        return -1;
    }
    const std::string text =
        webvtt(one_at_a_time(captions_between(captions_played(), options.from_us, rehearsed_end_us)));
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot hand ffmpeg the captions: ") + std::strerror(errno);
        return -1;
    }
    // Never waits: a pipe with no room fails the write at once.
    const bool whole = write_all(ends[1], text.data(), text.size());
    const int failure = errno;
    close(ends[1]);
    if (!whole) {
        close(ends[0]);
        error = std::string("cannot hand ffmpeg the captions: ") + std::strerror(failure);
        return -1;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) & ~O_NONBLOCK);
    return ends[0];
}

}  // namespace

bool open_capture(const capture_options &chosen, std::string &error)
{
    options = chosen;
    if (options.kind->made_by_ffmpeg && !ffmpeg_available()) {
        error = "ffmpeg is needed for .mp4 and .mkv output and is not on PATH; install the Debian "
                "package ffmpeg (apt-get install ffmpeg)";
        return false;
    }
    const std::string datafile = datafile_to_play(options);
    if (!open_film(datafile, error)) {
        if (options.data_path.empty() && datafile != DATAFILE_HERE)
            error += "; nor is there a " + std::string(DATAFILE_HERE) + " in the current folder";
        return false;
    }
    if (!stage_output(options.output, is_a_folder(*options.kind), output, error))
        return false;
    if (options.kind->made_by_ffmpeg) {
        const int captions = options.kind->captions == caption_place::in_the_file ? captions_for_ffmpeg(error) : -1;
        if (options.kind->captions == caption_place::in_the_file && captions < 0)
            return false;
        encoding = start_encoding(*options.kind, output.file.fd, options.fps, options.scale, captions, error);
        if (captions >= 0)
            close(captions);
        return encoding;
    }
    if (options.kind->codec == video_codec::gif)
        begin_gif(output.file.fd, options.output, scaled_length(SCREEN_W_PX, options.scale),
                  scaled_length(SCREEN_H_PX, options.scale), options.fps);
    else if (is_a_folder(*options.kind))
        begin_png_frames(output.folder_fd, options.output);
    return true;
}

bool show_the_film(std::string &error)
{
    const progress_form form = progress_form_for(options.quiet);
    std::int64_t end_us = NO_END_YET;
    try {
        if (rehearsed_end_us != NO_END_YET)
            end_us = rehearsed_end_us;
        else if (form != progress_form::none || sound_file_needs_the_end())
            end_us = rehearse_the_end();
    } catch (const capture_failed &f) {
        stage_on_advance = nullptr;
        error = f.why;
        return false;
    }
    begin_mix(track, options.from_us);
    const std::int64_t sound_end = end_us != NO_END_YET ? end_us : options.to_us;
    if (sound_goes_to_a_file() &&
        !open_sound_file(track_frames(options.from_us, std::max(options.from_us, sound_end)), error))
        return false;
    begin_progress(form, options.from_us, end_us);
    trace_read = 0;
    if (has_pictures(*options.kind))
        begin_pictures({options.from_us, options.to_us >= 0 ? options.to_us : NO_END_YET, options.fps},
                       options.kind->made_by_ffmpeg                 ? picture_to_ffmpeg
                       : options.kind->codec == video_codec::gif ? picture_to_gif
                                                                 : picture_to_png);
    try {
        output_end_us = play_and_hold();
    } catch (const capture_failed &f) {
        stage_on_advance = nullptr;
        end_progress();
        error = f.why;
        return false;
    }
    show_progress(output_end_us, pictures_so_far());
    end_progress();
    if (options.from_us >= output_end_us) {
        error = "--from lies beyond the end of the showing, " + seconds(output_end_us);
        return false;
    }
    return true;
}

bool write_the_sound(std::string &error)
{
    const std::int64_t frames = track_frames(options.from_us, output_end_us);
    switch (options.kind->sound) {
    case sound_place::none:
        return true;
    case sound_place::in_the_file:
        return send_sound_in_pieces(frames, error);
    case sound_place::the_output:
    case sound_place::beside:
        // The showing is the rehearsal's, bit for bit: the container chosen
        // from its length holds the track.
        return write_sound_until(frames, error) && close_wav(wav, error);
    }
    return true;
}

bool write_the_captions(std::string &error)
{
    if (options.kind->captions != caption_place::the_output && options.kind->captions != caption_place::transcript)
        return true;
    const std::vector<caption_span> captions = captions_between(captions_played(), options.from_us, output_end_us);
    const std::string text = options.kind->captions == caption_place::the_output
                                 ? webvtt(captions)
                                 : film_transcript(stage_scene_starts, captions, options.from_us, output_end_us);
    if (write_all(output.file.fd, text.data(), text.size()))
        return true;
    error = cannot_write(options.output, errno);
    return false;
}

bool finish_the_pictures(std::string &error)
{
    if (options.kind->codec == video_codec::gif) {
        const bool ended = end_gif(pictures_in(current_window()), error);
        release_gif();
        return ended;
    }
    if (!encoding)
        return true;
    // A held picture went out once, at its start: the last one goes again
    // at the window's last instant, so that the file lasts to the end.
    const std::int64_t last = pictures_in(current_window()) - 1;
    if (last_picture_queued() < last && !queue_picture(screen, stage_palette, last, true))
        return ffmpeg_gave_up(error);
    encoding = false;
    std::string why;
    if (finish_encoding(why))
        return true;
    error = "cannot write " + options.output + ": " + why;
    return false;
}

bool commit_capture(std::string &error)
{
    if (capture_interrupted()) {
        error = "interrupted";
        return false;
    }
    if (!commit_output(output, error))
        return false;
    close_film();
    return true;
}

int fail_capture(const std::string &why)
{
    // A failure that a signal caused is the signal's to tell.
    if (signal_taken())
        await_end_by_signal();
    end_progress();
    if (encoding)
        abandon_encoding();
    encoding = false;
    abandon_wav(wav);
    release_gif();
    discard_output(output);
    close_film();
    std::fprintf(stderr, "varo-capture: %s\n", why.c_str());
    return 1;
}

void end_interrupted_capture(int signal_number)
{
    if (!take_over_making())
        return;   // the capture is over: the program is ending anyway
    // ffmpeg goes first: it may still open its output by name.
    interrupt_capture(signal_number);
    interrupt_encoding();
    remove_made_taken_over();
    end_progress();
    std::fprintf(stderr, "varo-capture: interrupted; nothing written\n");
    end_by_signal(signal_number);
}

void print_capture_summary()
{
    std::fprintf(stderr, "varo-capture: wrote %s: %s to %s of the showing", output.final_path.c_str(),
                 seconds(options.from_us).c_str(), seconds(output_end_us).c_str());
    if (has_pictures(*options.kind))
        std::fprintf(stderr, ", %lld pictures at %d a second", static_cast<long long>(pictures_in(current_window())),
                     options.fps);
    std::fprintf(stderr, ", frame cost %lld us\n", static_cast<long long>(options.frame_cost_us));
}
