/*
 * Reads the command line into a capture_options and settles which datafile to play.
 * parse_capture_options takes the options one by one, sending those with a value through
 * take_value, which checks numbers against one table of ranges. Only after the last option does it
 * check how they fit together and with the kind of output, so their order on the command line does
 * not matter. The first mistake is told on standard error and ends the parsing, leaving the
 * options partly filled.
 */
#include "capture_options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ffmpeg_process.h"
#include "resources/screen_size.h"
#include "varo_version.h"

namespace {

// Plain decimal, as the usage says: digits, and for a real number one
// point among them; no sign, no space, no hexadecimal, no exponent.
bool plain_decimal(const char *text, bool whole)
{
    bool digits = false, point = false;
    for (const char *c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9')
            digits = true;
        else if (*c == '.' && !whole && !point)
            point = true;
        else
            return false;
    }
    // At least one digit is needed, so an empty text and a lone point are refused, while ".5" and
    // "5." pass.
    return digits;
}

bool whole_number(const char *text, long long low, long long high, long long &value)
{
    // This goes first because strtoll would itself skip leading spaces and take a sign.
    if (!plain_decimal(text, true))
        return false;
    // strtoll sets errno when a number overflows but does not clear it on success, so an older
    // error would otherwise look like a failure here.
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
    // Keeps out what strtod would take besides plain decimals, such as "1e3", "0x10", "inf" and
    // "nan".
    if (!plain_decimal(text, false))
        return false;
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
    // Rounded, not truncated: a decimal fraction is seldom exact in binary, and a product just
    // under a whole microsecond would lose one.
    return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

constexpr double LONGEST_SECONDS = 24.0 * 3600.0;

enum option_id {
    // Starts above every character code, so that no long option's id can equal 'h' or the ':' and
    // '?' that getopt_long returns for mistakes.
    OPT_DATA = 256,
    OPT_SEED,
    OPT_FRAME_COST,
    OPT_FPS,
    OPT_FROM,
    OPT_TO,
    OPT_HOLD,
    OPT_SCALE,
    OPT_STALL_LIMIT,
    OPT_CHROMA,
    OPT_QUIET,
    OPT_VERSION,
};

// With a null third field getopt_long returns the fourth, so --help comes back as the same 'h' as
// -h. The row of zeros ends the table and must stay last.
const option LONG_OPTIONS[] = {
    {"data", required_argument, nullptr, OPT_DATA},
    {"seed", required_argument, nullptr, OPT_SEED},
    {"frame-cost-us", required_argument, nullptr, OPT_FRAME_COST},
    {"fps", required_argument, nullptr, OPT_FPS},
    {"from", required_argument, nullptr, OPT_FROM},
    {"to", required_argument, nullptr, OPT_TO},
    {"hold", required_argument, nullptr, OPT_HOLD},
    {"scale", required_argument, nullptr, OPT_SCALE},
    {"stall-limit", required_argument, nullptr, OPT_STALL_LIMIT},
    {"chroma", required_argument, nullptr, OPT_CHROMA},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

#ifdef VARO_INSTALLED_DATAFILE
constexpr const char *INSTALLED_DATAFILE = VARO_INSTALLED_DATAFILE;
#else
// Null means that no installed datafile was named at build time; print_usage and datafile_to_play
// both test for it.
constexpr const char *INSTALLED_DATAFILE = nullptr;
#endif

bool is_file(const char *path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts, and a folder of that name
    // does not.
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

command_line complain(const char *program, const std::string &what)
{
    std::fprintf(stderr, "varo-capture: %s\nTry '%s --help'.\n", what.c_str(), program);
    // The result is the same each time, so that the parser can complain and return in one
    // statement.
    return command_line::usage_error;
}

// The options that take a number: its range and what it stands for.
struct number_option {
    int id;
    const char *name;
    bool whole;
    // Both ends belong to the range. For whole numbers they are converted to long long, so they
    // must be whole themselves.
    double low, high;
    // Put after "wants" in the message; it spells out the range in words and has to change along
    // with low and high.
    const char *wanted;
};
const number_option NUMBER_OPTIONS[] = {
    {OPT_SEED, "--seed", true, 0, 4294967295.0, "a whole number from 0 to 4294967295"},
    {OPT_FRAME_COST, "--frame-cost-us", true, 1, 1000000, "microseconds from 1 to 1000000"},
    {OPT_FPS, "--fps", true, 1, 240, "a whole number from 1 to 240"},
    {OPT_FROM, "--from", false, 0, LONGEST_SECONDS, "seconds from 0 to 86400 (24 hours)"},
    {OPT_TO, "--to", false, 0, LONGEST_SECONDS, "seconds from 0 to 86400 (24 hours)"},
    {OPT_HOLD, "--hold", false, 0, LONGEST_SECONDS, "seconds from 0 to 86400 (24 hours)"},
    {OPT_SCALE, "--scale", false, 0.05, 4, "a factor from 0.05 to 4"},
    {OPT_STALL_LIMIT, "--stall-limit", false, 0.1, LONGEST_SECONDS, "seconds from 0.1 to 86400 (24 hours)"},
};

bool number_in_range(const number_option &o, const char *text, double &value)
{
    long long n = 0;
    if (!o.whole)
        return real_number(text, o.low, o.high, value);
    if (!whole_number(text, static_cast<long long>(o.low), static_cast<long long>(o.high), n))
        return false;
    // A double holds every whole number up to 2^53 exactly, far above the largest bound in the
    // table, so nothing is lost on the way through it.
    value = static_cast<double>(n);
    return true;
}

// One option's value into `options`; false (with `why`) when it is not one.
bool take_value(int id, const char *text, capture_options &options, std::string &why)
{
    if (id == OPT_DATA) {
        options.data_path = text;
        return true;
    }
    if (id == OPT_CHROMA) {
        const std::string value = text;
        if (value != "420" && value != "444") {
            why = "--chroma wants 420 or 444, not '" + value + "'";
            return false;
        }
        options.full_chroma = value == "444";
        // Remembered apart from the value, so that even --chroma=420, which changes nothing, is
        // refused for other kinds of output.
        options.chroma_given = true;
        return true;
    }
    for (const number_option &o : NUMBER_OPTIONS) {
        if (o.id != id)
            continue;
        double v = 0.0;
        if (!number_in_range(o, text, v)) {
            why = std::string(o.name) + " wants " + o.wanted + ", not '" + text + "'";
            return false;
        }
        switch (id) {
        // 0 is a seed like any other, so a separate flag tells that one was given.
        case OPT_SEED: options.seed = static_cast<unsigned>(v), options.seed_given = true; break;
        case OPT_FRAME_COST: options.frame_cost_us = static_cast<std::int64_t>(v); break;
        case OPT_FPS: options.fps = static_cast<int>(v); break;
        case OPT_FROM: options.from_us = seconds_to_us(v); break;
        case OPT_TO: options.to_us = seconds_to_us(v); break;
        case OPT_HOLD: options.hold_us = seconds_to_us(v); break;
        case OPT_STALL_LIMIT: options.stall_limit_s = v; break;
        // This is --scale. A new row in NUMBER_OPTIONS needs its own case above, or its value
        // would end up as the scale.
        default: options.scale = v; break;
        }
        return true;
    }
    why = "unknown option";
    return false;
}

}  // namespace

void print_usage(std::FILE *to, const char *program)
{
    std::fprintf(to,
                 "Usage: %s [OPTION]... OUTPUT\n"
                 "Renders the film in data.varo, with its sound, to OUTPUT, without a display or a\n"
                 "sound device. The kind of output follows its name:\n",
                 program);
    for (int i = 0; i < OUTPUT_KIND_COUNT; ++i) {
        const output_kind_row &row = OUTPUT_KINDS[i];
        // The row with an empty extension stands for output into a folder, which has no ending to
        // show.
        const std::string name = *row.extension ? std::string("NAME") + row.extension : "NAME or NAME/";
        std::fprintf(to, "  %-15s %s\n", name.c_str(), row.described);
    }
    // The values at the end must keep the order of the placeholders. The first two are both empty
    // when there is no installed datafile, and the two rates are looked up through made-up names,
    // so OUTPUT_KINDS must keep a row for .mp4 and for .gif.
    std::fprintf(to,
                 "\nOptions:\n"
                 "  --data=PATH         the datafile (default: data.varo in the current folder%s%s);\n"
                 "                      its password comes from VARO_DATAFILE_PASSWORD as in the player\n"
                 "  --seed=N            seed of the random motion (default: the time, as the player)\n"
                 "  --frame-cost-us=N   time one frame step takes (default %lld, a frame of the\n"
                 "                      player on an ordinary machine)\n"
                 "  --fps=N             pictures a second (default %d; %d for GIF)\n"
                 "  --from=SECONDS      start the output at this film time (default 0)\n"
                 "  --to=SECONDS        end it at this film time (default: the end)\n"
                 "  --hold=SECONDS      how long the closing caption stays (default %g)\n"
                 "  --scale=FACTOR      picture size factor for .mp4 and .gif (default 1)\n"
                 "  --chroma=420|444    colour resolution of .mp4: 420 (the default) plays in\n"
                 "                      every browser; 444 keeps each pixel's own colour, so\n"
                 "                      sharp red edges stay crisp, but few browsers play it\n"
                 "  --stall-limit=SECONDS  how long ffmpeg may take nothing, or write nothing\n"
                 "                      once the pictures have ended, before the output fails\n"
                 "                      (default %d)\n"
                 "  --quiet             no progress and no closing summary (progress is one line\n"
                 "                      rewritten in place on a terminal: the share done,\n"
                 "                      pictures a second and the time left; elsewhere one\n"
                 "                      plain line at every tenth of the film)\n"
                 "  -h, --help          this text\n"
                 "      --version       the program's version\n"
                 "\nNumbers are plain decimal. OUTPUT that is a character device or a FIFO is\n"
                 "written into once complete; a block device or socket there is refused.\n"
                 "\nExit status: 0 when OUTPUT was written, 1 when it could not be (a full disk, an\n"
                 "I/O error, ffmpeg failing or stalling) or standard output could not be written,\n"
                 "2 for a wrong command line. OUTPUT appears only when complete: a failure leaves\n"
                 "nothing behind. On SIGINT, SIGTERM, SIGHUP or SIGQUIT, even while ffmpeg is\n"
                 "stopped, it stops ffmpeg, removes what it wrote and ends by that signal (a\n"
                 "shell shows 130, 143, 129 or 131).\n",
                 INSTALLED_DATAFILE ? ",\n                      or else " : "", INSTALLED_DATAFILE ? INSTALLED_DATAFILE : "",
                 static_cast<long long>(DEFAULT_FRAME_COST_US),
                 output_kind_of("x.mp4")->default_fps, output_kind_of("x.gif")->default_fps,
                 static_cast<double>(DEFAULT_HOLD_US) / 1e6, DEFAULT_STALL_LIMIT_S);
}

void print_version()
{
    std::printf("varo-capture %s\n", VARO_VERSION);
}

command_line parse_capture_options(int argc, char *argv[], capture_options &options)
{
    // Set before the options are read, so that a given value replaces them. The rate has to wait
    // until the kind of output is known.
    options.frame_cost_us = DEFAULT_FRAME_COST_US;
    options.hold_us = DEFAULT_HOLD_US;
    const char *program = argv[0];

    opterr = 0;   // the messages below say it in this program's words
    // Makes getopt_long start again from the first argument.
    optind = 1;
    int id = 0;
    // The leading ':' in the short options makes a missing value come back as ':' instead of '?',
    // so that the two mistakes get different messages.
    while ((id = getopt_long(argc, argv, ":h", LONG_OPTIONS, nullptr)) != -1) {
        // Help and version end the parsing at once: whatever follows them is not looked at, but a
        // mistake before them has already been told.
        if (id == 'h')
            return command_line::help;
        if (id == OPT_VERSION)
            return command_line::version;
        if (id == OPT_QUIET) {
            options.quiet = true;
            continue;
        }
        if (id == ':')
            return complain(program, std::string("missing value after ") + argv[optind - 1]);
        if (id == '?') {
            // For an unknown short option optopt holds its character; for an unknown long one it
            // is 0, and the argument just read is shown whole.
            const std::string name = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
            return complain(program, "unknown option '" + name + "'");
        }
        std::string why;
        if (!take_value(id, optarg, options, why))
            return complain(program, why);
    }
    // With the options done, optind is the index of the first argument that is not one; exactly
    // one must be left.
    if (optind >= argc)
        return complain(program, "no output named");
    if (optind + 1 < argc)
        return complain(program, std::string("one output only, but also '") + argv[optind + 1] + "'");
    options.output = argv[optind];
    if (options.output.empty())
        return complain(program, "the output's name is empty");

    // Must come before the checks below, which read the kind's row.
    options.kind = output_kind_of(options.output);
    if (!options.kind)
        return complain(program, "unknown kind of output (use .mp4, .mkv, .gif, .wav, .vtt, .txt, or a folder name): " +
                                     options.output);
    // 0 lies outside the range of --fps, so here it can only mean that none was given.
    if (options.fps == 0)
        options.fps = options.kind->default_fps;
    // A negative end means none was given. Equal times are refused too, as the output would be
    // empty.
    if (options.to_us >= 0 && options.to_us <= options.from_us)
        return complain(program, "--to must come after --from");
    // Comparing exactly is enough: 1.0 is the default and what "--scale=1" reads as, so that is
    // accepted for every kind.
    if (options.scale != 1.0 && !options.kind->scales)
        return complain(program, "--scale applies to .mp4 and .gif only; PNG frames and MKV stay lossless at " +
                                     std::to_string(SCREEN_W_PX) + "x" + std::to_string(SCREEN_H_PX));
    if (options.chroma_given && options.kind->codec != video_codec::h264)
        return complain(program, "--chroma applies to .mp4 only");
    // From here on the row itself carries the choice, and code that reads options.kind need not
    // look at full_chroma.
    if (options.full_chroma)
        options.kind = full_chroma(*options.kind);
    return command_line::capture;
}

std::string datafile_to_play(const capture_options &options)
{
    // Taken without checking that it is there, so that a mistyped path is not quietly replaced by
    // another film.
    if (!options.data_path.empty())
        return options.data_path;
    // Without an installed datafile the local name is returned even when no such file exists, so
    // the caller has a path to try and to name in its error.
    if (is_file(DATAFILE_HERE) || !INSTALLED_DATAFILE)
        return DATAFILE_HERE;
    return INSTALLED_DATAFILE;
}
