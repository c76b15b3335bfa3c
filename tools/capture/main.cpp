// varo-capture: renders the film, with its sound, to a video file, a GIF,
// a WAV or a folder of lossless PNG frames, with no display and no sound
// device. The film plays on the virtual stage, where every frame step
// takes the same nominal time, so one seed and one frame cost always give
// the same output.

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "virtual_stage/virtual_stage.h"
#include "capture_options.h"
#include "ffmpeg_encoder.h"
#include "film_showing.h"
#include "picture_sampler.h"
#include "png_frames.h"
#include "progress_line.h"
#include "sound_mix.h"
#include "staged_output.h"

namespace {

capture_options options;
staged_output output;
std::string sound_path;   // the WAV the output's sound is written to
bool encoder_running = false;
picture_sink chosen_sink = nullptr;

// A first showing that is to end at --to needs to go no further.
void stop_at_end_of_window(std::int64_t, std::int64_t to_us)
{
    if (to_us >= options.to_us)
        throw window_complete{};
}

void on_signal(int)
{
    interrupt_capture();
}

bool sink_with_progress(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error)
{
    if (!chosen_sink(picture, palette, unchanged, error))
        return false;
    show_progress(stage_clock_us, pictures_written() + 1);
    return true;
}

int fail(const std::string &why)
{
    end_progress();
    if (encoder_running)
        abandon_ffmpeg();
    if (options.kind == output_kind::mp4 && !sound_path.empty())
        std::remove(sound_path.c_str());
    discard_output(output);
    close_film();
    std::fprintf(stderr, "varo-capture: %s\n", why.c_str());
    return 1;
}

std::string seconds(std::int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

// Plays the film again, the pictures going to the chosen sink, then the
// closing hold on the last picture.
void take_pictures(const picture_window &window)
{
    begin_pictures(window, sink_with_progress);
    stage_on_advance = sample_stretch;
    try {
        const std::int64_t film_end = play_film_from_start(options.seed, options.frame_cost_us);
        sample_stretch(film_end, window.end_us);
    } catch (const window_complete &) {
    }
    stage_on_advance = nullptr;
}

}  // namespace

int main(int argc, char *argv[])
{
    bool asked_for_help = false;
    if (!parse_capture_options(argc, argv, options, asked_for_help)) {
        if (asked_for_help) {
            print_usage(argv[0]);
            return 0;
        }
        return 2;
    }
    if (!options.seed_given)
        options.seed = static_cast<unsigned>(std::time(nullptr));
    if (!options.quiet || !options.seed_given)
        std::fprintf(stderr, "varo-capture: seed %u (give --seed %u to make this showing again)\n", options.seed,
                     options.seed);

    const bool needs_ffmpeg = options.kind == output_kind::mp4 || options.kind == output_kind::gif;
    if (needs_ffmpeg && !ffmpeg_available())
        return fail("ffmpeg is needed for .mp4 and .gif output and is not on PATH; install the Debian "
                    "package ffmpeg (apt-get install ffmpeg)");

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    if (!open_film(options.data_path, error))
        return fail(error);
    if (!stage_output(options.output, options.kind == output_kind::png_folder, output, error))
        return fail(error);

    // A first showing, unseen, gives the cues and the film's length (or
    // stops at --to, when that comes first).
    std::int64_t showing_end = options.to_us;
    stage_on_advance = options.to_us >= 0 ? stop_at_end_of_window : nullptr;
    try {
        showing_end = play_film_from_start(options.seed, options.frame_cost_us) + options.hold_us;
    } catch (const window_complete &) {
    }
    stage_on_advance = nullptr;
    const std::vector<timed_cue> cues = cues_played();
    const std::int64_t end = options.to_us < 0 ? showing_end : std::min(options.to_us, showing_end);
    if (options.from_us >= end)
        return fail("--from lies beyond the end of the showing, " + seconds(showing_end));
    const picture_window window{options.from_us, end, options.fps};

    switch (options.kind) {
    case output_kind::wav: sound_path = output.temp_path; break;
    case output_kind::png_folder: sound_path = output.temp_path + "/sound.wav"; break;
    default: sound_path = staged_companion(output, ".wav"); break;
    }
    if (options.kind != output_kind::gif && !write_wav(sound_path, mix_cues(cues, window.start_us, end), error))
        return fail(error);

    if (options.kind != output_kind::wav) {
        if (needs_ffmpeg) {
            if (!start_ffmpeg(options.kind, output.temp_path, sound_path, options.fps, options.scale, error))
                return fail(error);
            encoder_running = true;
            chosen_sink = send_picture;
        } else {
            begin_png_frames(output.temp_path);
            chosen_sink = write_png_frame;
        }
        begin_progress(!options.quiet, showing_end, pictures_in(window));
        try {
            take_pictures(window);
        } catch (const capture_failed &f) {
            return fail(f.why);
        }
        end_progress();
        if (needs_ffmpeg) {
            encoder_running = false;
            if (!finish_ffmpeg(error))
                return fail(error);
        }
    }
    if (capture_interrupted())
        return fail("interrupted");
    if (options.kind == output_kind::mp4)
        std::remove(sound_path.c_str());
    if (!commit_output(output, error))
        return fail(error);
    close_film();

    if (!options.quiet)
        std::fprintf(stderr, "varo-capture: wrote %s: %s to %s of the showing, %lld pictures at %d a second, "
                             "frame cost %lld us\n",
                     output.final_path.c_str(), seconds(window.start_us).c_str(), seconds(end).c_str(),
                     static_cast<long long>(pictures_in(window)), options.fps,
                     static_cast<long long>(options.frame_cost_us));
    return 0;
}
