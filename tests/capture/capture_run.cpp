/*
 * Runs the capture tool and other programs as child processes for the tests, and turns what they
 * write into plain values to compare. Each run sends the child's two output streams to files in a
 * scratch folder, waits for it, and reads the files back before the folder is deleted. Pictures,
 * sound and video frames are decoded to raw bytes or samples, and files that cannot be opened come
 * back as empty values, so a test should check sizes or status first. The film can also be played
 * inside the test process, which gives the trace that the tool's files are held against.
 */
#include "capture_run.h"

#include <dirent.h>
#include <png.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "capture/child_process.h"
#include "capture/film_showing.h"
#include "resources/screen_size.h"

namespace {

// Deletes depth first, since rmdir only removes an empty folder. A path that opendir refuses is
// treated as a file.
void remove_tree(const std::string &path)
{
    if (DIR *d = opendir(path.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            // Following these two entries would lead back into the same folder and up into its
            // parent.
            if (name != "." && name != "..")
                remove_tree(path + "/" + name);
        }
        closedir(d);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Runs args with stdout and stderr sent to files; returns the exit status.
int run(const std::vector<std::string> &args, const std::vector<std::string> &environment, const std::string &out,
        const std::string &err, const std::string &folder = "")
{
    child_setup setup;
    setup.output_file = out;
    setup.error_file = err;
    setup.environment = environment;
    setup.working_folder = folder;
    child_process child;
    // A child that could not be started gives -1, as does one ended by a signal below, so -1 never
    // stands for an exit status of the program itself.
    if (start_child(args, setup, child) != 0)
        return -1;
    const int status = wait_child(child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

scratch_folder::scratch_folder()
{
    // mkdtemp writes the final name over the X's, so it needs a buffer of its own. If it fails,
    // path stays empty and the destructor has nothing to remove.
    std::string name = (std::filesystem::temp_directory_path() / "varo-capture-test-XXXXXX").string();
    if (mkdtemp(name.data()))
        path = name;
}

scratch_folder::~scratch_folder()
{
    if (!path.empty())
        remove_tree(path);
}

std::vector<std::string> names_in(const std::string &folder)
{
    // Sorted at the end because readdir promises no order. A folder that cannot be opened gives an
    // empty list.
    std::vector<std::string> out;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

run_result run_capture(const std::vector<std::string> &args, const std::vector<std::string> &environment)
{
    std::vector<std::string> full = {VARO_CAPTURE, "--quiet"};
    // The test film is the default, and a test that passes its own --data keeps it.
    if (std::find(args.begin(), args.end(), "--data") == args.end())
        full.insert(full.end(), {"--data", FILM_DATAFILE});
    full.insert(full.end(), args.begin(), args.end());
    scratch_folder logs;
    const int status = run(full, environment, logs.path + "/out", logs.path + "/err");
    // The result is built, errors before output, while logs still exists; its destructor deletes
    // both files on return.
    return {status, file_bytes(logs.path + "/err"), file_bytes(logs.path + "/out")};
}

run_result run_capture_as_given(const std::vector<std::string> &args, const std::string &folder)
{
    // Unlike run_capture, adds neither --quiet nor --data, so the tool meets exactly the arguments
    // given, in the given working folder.
    std::vector<std::string> full = {VARO_CAPTURE};
    full.insert(full.end(), args.begin(), args.end());
    return run_program(full, folder);
}

run_result run_program(const std::vector<std::string> &args, const std::string &folder)
{
    scratch_folder logs;
    const int status = run(args, {}, logs.path + "/out", logs.path + "/err", folder);
    return {status, file_bytes(logs.path + "/err"), file_bytes(logs.path + "/out")};
}

std::string output_of(const std::vector<std::string> &args)
{
    // The exit status is dropped, so a program that failed shows only through missing or short
    // output.
    scratch_folder logs;
    run(args, {}, logs.path + "/out", logs.path + "/err");
    return file_bytes(logs.path + "/out");
}

std::string probe(const std::string &path, const std::string &entries, const std::string &streams)
{
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    if (!streams.empty())
        args.insert(args.end(), {"-select_streams", streams});
    // The csv form with p=0 prints bare values without the section's name, so the output can be
    // compared or parsed directly.
    args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", path});
    return output_of(args);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream lines(text);
    // Drops empty lines, so the position of a line here may differ from its position in the text.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

std::vector<std::int64_t> numbers_in(const std::string &text)
{
    std::vector<std::int64_t> out;
    // stoll throws on a line that does not start with a number, and ignores what follows the
    // digits.
    for (const std::string &line : lines_of(text))
        out.push_back(std::stoll(line));
    return out;
}

std::string png_as_rgb(const palette_picture &p)
{
    std::string rgb;
    rgb.reserve(p.pixels.size() * 3);
    // Spreads each pixel into its colour's three bytes: index 2 takes palette bytes 6 to 8. This
    // needs one byte per pixel and a palette that reaches every index used.
    for (unsigned char index : p.pixels)
        rgb.append(reinterpret_cast<const char *>(&p.palette[index * 3u]), 3);
    return rgb;
}

std::vector<std::string> decoded_frames(const std::string &path, const std::vector<int> &frames)
{
    // The select filter passes each frame once, in order.
    std::vector<int> wanted = frames;
    // Frames asked for as 5, 2, 5 become 2, 5 here, and the filter reads eq(n\,2)+eq(n\,5). The
    // backslash keeps the comma from ending the filter.
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::string select;
    for (int n : wanted)
        select += (select.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    // With passthrough, ffmpeg neither repeats nor drops frames to keep a steady rate, so the
    // pictures in the output line up with wanted.
    const std::string all = output_of({"ffmpeg", "-v", "error", "-i", path, "-vf", "select=" + select,
                                       "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    const std::size_t size = std::size_t{SCREEN_W_PX} * SCREEN_H_PX * 3;
    std::vector<std::string> out;
    for (int n : frames) {
        // Back to the order asked for, repeats included: for 5, 2, 5 the places are 1, 0, 1. A
        // frame past the end of the video gives an empty string.
        const auto k = static_cast<std::size_t>(std::lower_bound(wanted.begin(), wanted.end(), n) - wanted.begin());
        out.push_back(k * size + size <= all.size() ? all.substr(k * size, size) : std::string());
    }
    return out;
}

bool path_exists(const std::string &path)
{
    struct stat info {};
    // stat follows links, so a link whose target is gone counts as not there.
    return stat(path.c_str(), &info) == 0;
}

std::string file_bytes(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, just like an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Reads into `p`; false when libpng gives up on the file.
bool read_png_from(std::FILE *f, palette_picture &p)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value, so any failure
    // in the calls below ends here, with p perhaps half filled.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    p.width = static_cast<int>(png_get_image_width(png, info));
    p.height = static_cast<int>(png_get_image_height(png, info));
    p.colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    // A PNG without a palette leaves p.palette empty.
    if (png_get_PLTE(png, info, &colours, &count))
        for (int i = 0; i < count; ++i)
            p.palette.insert(p.palette.end(), {colours[i].red, colours[i].green, colours[i].blue});
    // No conversion is asked for, so rows keep the file's own packing; only at 8 bits with one
    // channel is a byte a pixel.
    const std::size_t row = png_get_rowbytes(png, info);
    p.pixels.resize(row * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        png_read_row(png, p.pixels.data() + row * static_cast<std::size_t>(y), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

palette_picture read_png(const std::string &path)
{
    palette_picture p;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return p;
    // Throws away what was read before the failure, so that callers see either a whole picture or
    // an empty one.
    if (!read_png_from(f, p))
        p = palette_picture{};
    std::fclose(f);
    return p;
}

sound_track read_wav(const std::string &path)
{
    sound_track t;
    // libsndfile wants the format field zero when it opens a file for reading.
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return t;
    t.rate = info.samplerate;
    t.channels = info.channels;
    // Samples are interleaved, so 44100 stereo frames need 88200 of them, while the read below
    // counts in frames.
    t.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_short(f, t.samples.data(), info.frames);
    sf_close(f);
    return t;
}

std::vector<stage_event> showing_trace(unsigned seed, std::int64_t frame_cost_us, std::int64_t &film_end_us)
{
    static bool opened = false;
    // The film is opened once for the whole process and kept for later calls; a failed opening is
    // tried again at the next call.
    if (!opened) {
        std::string error;
        opened = open_film(FILM_DATAFILE, error);
        EXPECT_TRUE(opened) << error;
    }
    film_end_us = play_film_from_start(seed, frame_cost_us);
    // Returned by value, so a caller's trace outlasts the next showing.
    return stage_trace;
}

std::string seconds_arg(std::int64_t us)
{
    char text[32];
    // Always six decimals, so no microsecond is lost: 9500000 gives 9.500000. Meant for times from
    // zero on.
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}
