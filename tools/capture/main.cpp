// varo-capture: renders the film, with its sound, to a video file, a GIF,
// a WAV, a folder of lossless PNG frames or its sounds' captions, with no
// display and no sound device. The film plays once on the virtual stage, where every frame step
// takes the same nominal time, so one seed and one frame cost always give
// the same output; its pictures go out as it plays.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "capture_options.h"
#include "capture_session.h"
#include "ffmpeg_process.h"
#include "signal_watch.h"
#include "tool_main.h"

namespace {

// Once the command line is read, every phase that fails, or throws, ends
// through fail_capture: nothing written is left. The film plays once: its
// pictures go out as it plays, and its cues gather into the sound, which is
// written after it.
int capture(capture_options &options)
{
    std::string error;
    if (!open_capture(options, error) || !show_the_film(error) || !write_the_sound(error) ||
        !write_the_captions(error) || !finish_the_pictures(error) || !commit_capture(error))
        return fail_capture(error);
    if (!options.quiet)
        print_capture_summary();
    return 0;
}

int run(int argc, char *argv[])
{
    capture_options options;
    switch (parse_capture_options(argc, argv, options)) {
    case command_line::help:
        print_usage(stdout, argv[0]);
        return 0;
    case command_line::version:
        print_version();
        return 0;
    case command_line::usage_error:
        return 2;
    case command_line::capture:
        break;
    }
    if (!options.seed_given)
        options.seed = static_cast<unsigned>(std::time(nullptr));
    if (!options.quiet || !options.seed_given)
        std::fprintf(stderr, "varo-capture: seed %u (give --seed %u to make this showing again)\n", options.seed,
                     options.seed);
    // A signal ends the capture from the watching thread, at any moment.
    if (!watch_signals(end_interrupted_capture)) {
        std::fprintf(stderr, "varo-capture: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    set_ffmpeg_stall_limit(options.stall_limit_s);
    return run_making([&] { return capture(options); }, fail_capture);
}

}  // namespace

int main(int argc, char *argv[])
{
    return tool_main("varo-capture", run, argc, argv);
}
