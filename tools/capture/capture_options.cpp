#include "capture_options.h"

#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ends_with(const std::string &s, const char *tail)
{
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The kind of output follows the name: .mp4, .gif and .wav are files; a
// name with no extension, or one ending in '/', is a folder of frames.
bool kind_of(const std::string &name, output_kind &kind)
{
    std::string lower = name;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ends_with(lower, ".mp4"))
        kind = output_kind::mp4;
    else if (ends_with(lower, ".gif"))
        kind = output_kind::gif;
    else if (ends_with(lower, ".wav"))
        kind = output_kind::wav;
    else {
        const std::size_t slash = name.find_last_of('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        if (!base.empty() && base.find('.') != std::string::npos)
            return false;
        kind = output_kind::png_folder;
    }
    return true;
}

bool whole_number(const char *text, long long low, long long high, long long &value)
{
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

bool real_number(const char *text, double low, double high, double &value)
{
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < low || v > high)
        return false;
    value = v;
    return true;
}

std::int64_t seconds_to_us(double seconds)
{
    return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

constexpr double LONGEST_SECONDS = 24.0 * 3600.0;

}  // namespace

void print_usage(const char *program)
{
    std::fprintf(stderr,
                 "usage: %s [options] OUTPUT\n"
                 "Renders the film in data.varo, with its sound, to OUTPUT, without a display or a\n"
                 "sound device. The kind of output follows its name:\n"
                 "  NAME.mp4        H.264 video with AAC sound (needs ffmpeg)\n"
                 "  NAME.gif        animated GIF, no sound (needs ffmpeg)\n"
                 "  NAME.wav        the sound track alone\n"
                 "  NAME or NAME/   a folder of 8-bit palette PNG frames, frame_000000.png on,\n"
                 "                  and sound.wav\n"
                 "Options:\n"
                 "  --data PATH         the datafile (default data.varo in the current folder);\n"
                 "                      its password comes from VARO_DATAFILE_PASSWORD as in the player\n"
                 "  --seed N            seed of the random motion (default: the time, as the player)\n"
                 "  --frame-cost-us N   time one frame step takes (default %lld, a frame of the\n"
                 "                      player on an ordinary machine)\n"
                 "  --fps N             pictures a second (default %d; %d for GIF)\n"
                 "  --from SECONDS      start the output at this film time (default 0)\n"
                 "  --to SECONDS        end it at this film time (default: the end)\n"
                 "  --hold SECONDS      how long the closing caption stays (default %g)\n"
                 "  --scale FACTOR      picture size factor for .mp4 and .gif (default 1)\n"
                 "  --quiet             no progress line\n"
                 "  --help              this text\n",
                 program, static_cast<long long>(DEFAULT_FRAME_COST_US), DEFAULT_FPS, DEFAULT_GIF_FPS,
                 static_cast<double>(DEFAULT_HOLD_US) / 1e6);
}

bool parse_capture_options(int argc, char *argv[], capture_options &options, bool &asked_for_help)
{
    asked_for_help = false;
    options.frame_cost_us = DEFAULT_FRAME_COST_US;
    options.hold_us = DEFAULT_HOLD_US;
    bool fps_given = false;
    const char *program = argv[0];

    auto complain = [&](const char *what, const char *value) {
        std::fprintf(stderr, "varo-capture: %s%s%s\n", what, value ? ": " : "", value ? value : "");
        std::fprintf(stderr, "Try '%s --help'.\n", program);
        return false;
    };

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            asked_for_help = true;
            return false;
        }
        if (arg == "--quiet") {
            options.quiet = true;
            continue;
        }
        const bool takes_value = arg == "--data" || arg == "--seed" || arg == "--frame-cost-us" ||
                                 arg == "--fps" || arg == "--from" || arg == "--to" || arg == "--hold" ||
                                 arg == "--scale";
        if (takes_value) {
            if (i + 1 >= argc)
                return complain("missing value after", argv[i]);
            const char *value = argv[++i];
            long long n = 0;
            double d = 0.0;
            if (arg == "--data") {
                options.data_path = value;
            } else if (arg == "--seed") {
                if (!whole_number(value, 0, 4294967295LL, n))
                    return complain("--seed wants a whole number from 0 to 4294967295, not", value);
                options.seed = static_cast<unsigned>(n);
                options.seed_given = true;
            } else if (arg == "--frame-cost-us") {
                if (!whole_number(value, 1, 1000000, n))
                    return complain("--frame-cost-us wants microseconds from 1 to 1000000, not", value);
                options.frame_cost_us = n;
            } else if (arg == "--fps") {
                if (!whole_number(value, 1, 240, n))
                    return complain("--fps wants a whole number from 1 to 240, not", value);
                options.fps = static_cast<int>(n);
                fps_given = true;
            } else if (arg == "--from" || arg == "--to" || arg == "--hold") {
                if (!real_number(value, 0.0, LONGEST_SECONDS, d))
                    return complain((arg + " wants seconds, 0 or more, not").c_str(), value);
                (arg == "--from" ? options.from_us : arg == "--to" ? options.to_us : options.hold_us) =
                    seconds_to_us(d);
            } else {
                if (!real_number(value, 0.05, 4.0, d))
                    return complain("--scale wants a factor from 0.05 to 4, not", value);
                options.scale = d;
            }
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-')
            return complain("unknown option", argv[i]);
        if (!options.output.empty())
            return complain("only one output, but also", argv[i]);
        options.output = arg;
    }

    if (options.output.empty())
        return complain("no output named", nullptr);
    if (!kind_of(options.output, options.kind))
        return complain("unknown kind of output (use .mp4, .gif, .wav, or a folder name)",
                        options.output.c_str());
    if (!fps_given)
        options.fps = options.kind == output_kind::gif ? DEFAULT_GIF_FPS : DEFAULT_FPS;
    if (options.to_us >= 0 && options.to_us <= options.from_us)
        return complain("--to must come after --from", nullptr);
    const bool scalable = options.kind == output_kind::mp4 || options.kind == output_kind::gif;
    if (options.scale != 1.0 && !scalable)
        return complain("--scale applies to .mp4 and .gif only; PNG frames stay lossless at 640x480",
                        nullptr);
    return true;
}
