// varo-datafile: writes the film's data.varo under the datafile password,
// checks a datafile as the player does, or writes the film's pictures and
// sounds as files for the library's dat tool.

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <allegro.h>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_layout.h"
#include "resources/datafile_password.h"
#include "art/film_art.h"
#include "dat_sources.h"
#include "datafile_writer.h"
#include "file_writing.h"
#include "made_files.h"
#include "output_file.h"
#include "signal_watch.h"
#include "tool_main.h"
#include "varo_version.h"

namespace {

constexpr int USAGE_ERROR = 2;

void print_help()
{
    std::printf(
        "Usage: varo-datafile [OUTPUT]\n"
        "       varo-datafile --check FILE\n"
        "       varo-datafile --export FOLDER\n"
        "Paints and synthesises the film's pictures and sounds and writes them to the\n"
        "datafile OUTPUT (default %s) under the datafile password: the setting\n"
        "VARO_DATAFILE_PASSWORD, or the built-in default when it is unset.\n"
        "\n"
        "  --check FILE     check FILE, under the same password, exactly as the player\n"
        "                   does before it loads it: list its objects and exit 0, or\n"
        "                   print the first reason it is refused and exit 1\n"
        "  --export FOLDER  write the film's sounds (WAV), pictures and palettes (PCX)\n"
        "                   into FOLDER, with objects.txt naming each file and its dat\n"
        "                   type in datafile order, to rebuild the datafile with the\n"
        "                   library's dat tool\n"
        "  -h, --help       show this help and exit\n"
        "      --version    show the version and exit\n"
        "\n"
        "OUTPUT, or a file of FOLDER, that is a character device or a FIFO is written\n"
        "into, once whole; a folder, block device or socket there is refused.\n"
        "\n"
        "Exit status: 0 on success; 1 when FILE is refused, an output cannot be written\n"
        "(a full disk, an I/O error), which then leaves nothing behind, or standard\n"
        "output cannot be written; 2 for a wrong command line. On SIGINT, SIGTERM,\n"
        "SIGHUP or SIGQUIT it removes what it has written and ends by that signal (a\n"
        "shell shows 130, 143, 129 or 131).\n",
        FILM_DATAFILE_NAME);
}

bool writing = false;   // an output is being made, not only checked

// On the signal watcher's thread: what was written goes, and the program
// ends by the signal, whatever the main thread is doing.
void on_signal(int signal_number)
{
    if (!take_over_making())
        return;   // the run is over: the program is ending anyway
    remove_made_taken_over();
    std::fprintf(stderr, "varo-datafile: interrupted%s\n", writing ? "; nothing written" : "");
    end_by_signal(signal_number);
}

// A failure on the main thread: what was written goes, and the reason is
// told, unless a signal is ending the program.
int fail(const std::string &why)
{
    // Comes before remove_made because on_signal does its own removal on the watcher's thread.
    // Going on from here would race with it and could end the program with status 1 instead of by
    // the signal.
    if (signal_taken())
        await_end_by_signal();
    remove_made();
    std::fprintf(stderr, "varo-datafile: %s\n", why.c_str());
    return 1;
}

// Makes the folders missing on the way to `folder`, each recorded as made.
bool make_folders(const std::string &folder, std::string &why)
{
    struct stat info {};
    // Recursion climbs to the nearest existing folder and makes the rest on the way back: with
    // only a present, a/b/c makes a/b, then a/b/c. The parent of /a comes out as an empty string,
    // which also ends the climb.
    if (folder.empty() || stat(folder.c_str(), &info) == 0) {
        if (folder.empty() || S_ISDIR(info.st_mode))
            return true;
        why = "cannot make " + folder + ": " + std::strerror(ENOTDIR);
        return false;
    }
    // Starting at size() - 2 steps over a trailing slash: in a/b/ the search starts at b and finds
    // the slash at 1, so the parent is a. For a one-character name the subtraction wraps to npos,
    // which searches the whole string.
    const std::size_t slash = folder.find_last_of('/', folder.size() - 2);
    if (slash != std::string::npos && !make_folders(folder.substr(0, slash), why))
        return false;
    const int made = make_made_folder(folder);
    if (made >= 0) {
        close(made);
        return true;
    }
    if (errno == EEXIST)
        return true;
    why = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
}

// Each file to its partial (or, for a device or FIFO, an unnamed file)
// first; all take their places once all are whole.
bool write_files(const std::string &folder, const std::vector<named_bytes> &files, std::string &why)
{
    std::vector<output_file> outputs;
    bool written = true;
    for (const named_bytes &file : files) {
        // With an empty folder the name is the whole path; make passes OUTPUT this way, so an
        // absolute path stays absolute.
        const std::string path = folder.empty() ? file.name : folder + "/" + file.name;
        output_file out;
        if (!open_output_file(path, out, why)) {
            written = false;
            break;
        }
        // Recorded before the write, so that an output whose write fails is closed below with the
        // earlier ones.
        outputs.push_back(out);
        if (!write_all(out.fd, file.bytes.data(), file.bytes.size())) {
            why = cannot_write(path, errno);
            written = false;
            break;
        }
    }
    if (written)
        return commit_output_files(outputs, why);
    // No commit has been tried here, so no output has taken its place. make passes the reason to
    // fail, which removes what was written.
    for (output_file &out : outputs)
        close_output_file(out);
    return false;
}

// Adds the hint after a reason already printed by getopt_long or run; status 2 keeps a wrong
// command line apart from the failures that return 1.
int usage_error()
{
    std::fprintf(stderr, "Try 'varo-datafile --help' for more information.\n");
    return USAGE_ERROR;
}

bool start_library()
{
    // SYSTEM_NONE needs no display. Given std::atexit, the library registers its own shutdown, so
    // no path here calls allegro_exit.
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "varo-datafile: cannot start the library\n");
        return false;
    }
    // Bitmaps created without a stated depth now get one byte a pixel, which write_bitmap relies
    // on when it writes b->w bytes for each row.
    set_color_depth(8);
    return true;
}

int check(const char *file)
{
    if (!start_library())
        return 1;
    const datafile_report report = check_film_datafile(file, datafile_password());
    packfile_password(nullptr);
    // Tested before valid: a check that could not be carried out is an error for stderr, while a
    // refusal is the answer asked for and goes to standard output. Both return 1.
    if (report.setup_failed) {
        std::fprintf(stderr, "varo-datafile: cannot check %s: %s\n", file, report.reason.c_str());
        return 1;
    }
    if (!report.valid) {
        std::printf("%s is refused: %s\n", file, report.reason.c_str());
        return 1;
    }
    for (const std::string &line : report.objects)
        std::printf("%s\n", line.c_str());
    return 0;
}

// The palette whose colours a bitmap's pixels index.
int palette_of(int bitmap_position)
{
    // Used only for the export, where each PCX picture carries a palette; in the datafile pictures
    // and palettes are separate objects.
    return bitmap_position == DAT_TITLE_PICTURE ? DAT_TITLE_PALETTE : DAT_FILM_PALETTE;
}

// Makes the film's objects, placed by position, and writes them out.
int make(const char *output, const char *export_folder)
{
    if (!start_library())
        return 1;

    SAMPLE *samples[FILM_SAMPLE_COUNT];
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i)
        samples[i] = synthesize_sample(i);
    PALETTE film_palette, title_palette;
    make_film_palette(film_palette);
    make_title_palette(title_palette);
    BITMAP *sheet = draw_sprite_sheet();
    BITMAP *title = draw_title_picture();

    // The objects only borrow their data, so samples, palettes and bitmaps must last until the
    // writing is done. Zeroing leaves null data in a position not filled below, which the check
    // then finds.
    datafile_object objects[FILM_OBJECT_COUNT] = {};
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i)
        objects[DAT_SAMPLE_0 + i] = {DAT_SAMPLE, samples[i]};
    objects[DAT_SHEET] = {DAT_BITMAP, sheet};
    objects[DAT_FILM_PALETTE] = {DAT_PALETTE, film_palette};
    objects[DAT_TITLE_PICTURE] = {DAT_BITMAP, title};
    objects[DAT_TITLE_PALETTE] = {DAT_PALETTE, title_palette};
    // Catches an empty position, a maker that returned null and a type at odds with FILM_OBJECTS.
    // No output has been opened yet, so abort leaves none behind.
    for (int i = 0; i < FILM_OBJECT_COUNT; ++i)
        if (!objects[i].data || objects[i].type != film_object_type(FILM_OBJECTS[i].kind)) {
            std::fprintf(stderr, "varo-datafile: nothing of the right kind made for object %d, %s\n", i,
                         FILM_OBJECTS[i].role);
            std::abort();
        }

    std::string why;
    bool written;
    if (export_folder) {
        std::vector<named_bytes> files;
        // Each step runs only if the one before succeeded, so why holds the first failure. The
        // files' bytes are made before the folders, and a failure there leaves no folder.
        written = dat_source_files(objects, FILM_OBJECT_COUNT, palette_of, files, why) &&
                  make_folders(export_folder, why) && write_files(export_folder, files, why);
    } else {
        const std::vector<datafile_object> in_order(objects, objects + FILM_OBJECT_COUNT);
        const named_bytes file{output, datafile_bytes(in_order, datafile_password())};
        // Empty can only mean failure, as even a datafile without objects would begin with its
        // four-byte magic.
        if (file.bytes.empty())
            why = "out of memory";
        written = !file.bytes.empty() && write_files("", {file}, why);
    }

    for (SAMPLE *s : samples)
        destroy_sample(s);
    destroy_bitmap(sheet);
    destroy_bitmap(title);
    return written ? 0 : fail(why);
}

int run(int argc, char *argv[])
{
    // Lies above any character code, so it cannot be mistaken for an option letter. The 'c' and
    // 'e' below are return values only: the short option string is "h", so -c and -e are refused.
    enum { VERSION = 1000 };
    const option options[] = {
        {"check", required_argument, nullptr, 'c'},
        {"export", required_argument, nullptr, 'e'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const char *check_file = nullptr;
    const char *export_folder = nullptr;
    int c;
    // Options act in the order met: --help before an unknown option prints the help and returns 0,
    // after it the result is a usage error. A repeated --check or --export keeps its last
    // argument.
    while ((c = getopt_long(argc, argv, "h", options, nullptr)) != -1) {
        switch (c) {
        case 'c': check_file = optarg; break;
        case 'e': export_folder = optarg; break;
        case 'h': print_help(); return 0;
        case VERSION: std::printf("varo-datafile %s\n", VARO_VERSION); return 0;
        default: return usage_error();
        }
    }
    if (check_file && export_folder) {
        std::fprintf(stderr, "varo-datafile: --check and --export cannot be combined\n");
        return usage_error();
    }
    // Names the first operand too many: for two operands a and b, argc is 3 and optind 1, so 2 > 1
    // and argv[2], b, is reported. With --check or --export the first operand is already too many.
    const int operands_allowed = (check_file || export_folder) ? 0 : 1;
    if (argc - optind > operands_allowed) {
        std::fprintf(stderr, "varo-datafile: unexpected argument '%s'\n", argv[optind + operands_allowed]);
        return usage_error();
    }
    // Set before watch_signals, since on_signal may read it on the other thread as soon as the
    // watch begins.
    writing = !check_file;
    if (!watch_signals(on_signal)) {
        std::fprintf(stderr, "varo-datafile: cannot watch for signals: %s\n", std::strerror(errno));
        return 1;
    }
    const char *output = optind < argc ? argv[optind] : FILM_DATAFILE_NAME;
    return run_making([&] { return check_file ? check(check_file) : make(output, export_folder); }, fail);
}

}  // namespace

int main(int argc, char *argv[])
{
    return tool_main("varo-datafile", run, argc, argv);
}
