// varo-capture's command line as GNU tools have it, where it finds the
// film, and Ctrl-C.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/child_process.h"
#include "capture_run.h"
#include "varo_version.h"

TEST(capture_command_line, options_status_and_output_as_gnu_tools_have_them)
{
    // The folder is the working directory of each run, so the plain output names in the table land
    // in it and a listing shows whatever a run made.
    scratch_folder dir;
    // run_capture_as_given adds nothing to the arguments, so cases that need the film name it
    // themselves.
    const std::string data = std::string("--data=") + FILM_DATAFILE;
    struct option_case {
        const char *what;
        std::vector<std::string> args;
        int status;
        const char *on_stdout;       // what standard output holds ("" for nothing)
        const char *on_stderr;       // a part of standard error, or "" for nothing at all
        const char *written;         // the output made in the folder, or "" for nothing
    };
    // The table keeps only a pointer into this string, so it has to outlive the cases; a temporary
    // there would leave the pointer dangling.
    const std::string version_line = std::string("varo-capture ") + VARO_VERSION + "\n";
    const option_case cases[] = {
        {"--help", {"--help"}, 0, "Usage: ", "", ""},
        {"-h", {"-h", "ignored.wav"}, 0, "Usage: ", "", ""},
        {"--version", {"--version"}, 0, version_line.c_str(), "", ""},
        {"--opt=value", {data, "--seed=3", "--to=0.5", "--fps=2", "--quiet", "eq.wav"}, 0, "", "", "eq.wav"},
        {"-- ends the options", {data, "--seed", "3", "--to", "0.5", "--quiet", "--", "-dash.wav"}, 0, "", "",
         "-dash.wav"},
        {"options after the output", {"after.wav", data, "--seed=3", "--to=0.5", "--quiet"}, 0, "", "", "after.wav"},
        {"unknown option", {data, "--bogus", "x.wav"}, 2, "", "unknown option '--bogus'", ""},
        {"unknown short option", {data, "-z", "x.wav"}, 2, "", "unknown option '-z'", ""},
        {"stray argument", {data, "x.wav", "y.wav"}, 2, "", "one output only, but also 'y.wav'", ""},
        {"no output", {data}, 2, "", "no output named", ""},
        {"value missing", {"x.wav", "--seed"}, 2, "", "missing value after --seed", ""},
        {"value out of range", {data, "--fps=0", "x.mp4"}, 2, "", "--fps wants", ""},
        {"unknown kind", {data, "x.avi"}, 2, "", "unknown kind of output", ""},
        {"chroma neither 420 nor 444", {data, "--chroma=422", "x.mp4"}, 2, "", "--chroma wants 420 or 444", ""},
        {"chroma of a lossless output", {data, "--chroma=444", "x.mkv"}, 2, "", "--chroma applies to .mp4 only", ""},
        {"a lossless output resized", {data, "--scale=0.5", "x.mkv"}, 2, "", "--scale applies to .mp4 and .gif", ""},
        // Not on a terminal: the summary, but no progress line drawn with carriage returns.
        {"no terminal", {data, "--seed=3", "--to=0.5", "--fps=2", "frames"}, 0, "", "wrote ", "frames"},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(c.what);
        const run_result r = run_capture_as_given(c.args, dir.path);
        EXPECT_EQ(r.status, c.status) << r.errors;
        // rfind with position 0 can match only at the very start, so this is a prefix test. An
        // empty entry demands that the stream be wholly empty.
        if (*c.on_stdout)
            EXPECT_EQ(r.output.rfind(c.on_stdout, 0), 0u) << r.output;
        else
            EXPECT_EQ(r.output, "");
        // Unlike standard output, the text may stand anywhere in the message, so wording around it
        // is free to change.
        if (*c.on_stderr)
            EXPECT_NE(r.errors.find(c.on_stderr), std::string::npos) << r.errors;
        else
            EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.errors.find('\r'), std::string::npos);
        const std::vector<std::string> expected = *c.written ? std::vector<std::string>{c.written}
                                                             : std::vector<std::string>{};
        // An expectation and not an assertion, so a mismatch still reaches the clean-up below and
        // does not spoil the next case.
        EXPECT_EQ(names_in(dir.path), expected);
        // The list is taken once before the loop, so deleting while going through it is fine.
        // remove_all is needed because the "frames" output is a folder with files in it.
        for (const std::string &name : names_in(dir.path))
            std::filesystem::remove_all(dir.path + "/" + name);
    }
}

TEST(capture_command_line, without_data_it_plays_the_data_varo_here_else_the_installed_one)
{
    scratch_folder here;
    const std::vector<std::string> args = {"--seed=1", "--to=0.2", "--quiet", "film.wav"};
    // None here: the installed one, or a message naming both places.
    const run_result none_here = run_capture_as_given(args, here.path);
    // Which branch runs depends on whether the film is installed on the machine running the test,
    // and both outcomes are valid.
    if (path_exists(VARO_INSTALLED_DATAFILE)) {
        EXPECT_EQ(none_here.status, 0) << none_here.errors;
    } else {
        EXPECT_EQ(none_here.status, 1);
        EXPECT_NE(none_here.errors.find(VARO_INSTALLED_DATAFILE), std::string::npos) << none_here.errors;
        EXPECT_NE(none_here.errors.find("nor is there a data.varo in the current folder"), std::string::npos)
            << none_here.errors;
    }
    // Clears the first run's output, so the file found at the end must come from the second run.
    // Where the first run failed there is nothing to remove, which is no error.
    std::filesystem::remove_all(here.path + "/film.wav");

    // The link is made under the name the capture looks for in its current folder. A relative
    // target would be resolved from the link's own folder, so FILM_DATAFILE has to be an absolute
    // path.
    ASSERT_EQ(symlink(FILM_DATAFILE, (here.path + "/data.varo").c_str()), 0);
    const run_result one_here = run_capture_as_given(args, here.path);
    EXPECT_EQ(one_here.status, 0) << one_here.errors;
    EXPECT_TRUE(path_exists(here.path + "/film.wav"));
}

// ffmpeg is looked for where execvp looks: in PATH's folders, or with PATH
// unset (env -i) in the system's default path, which holds it.
TEST(capture_command_line, finds_ffmpeg_on_path_or_without_one_on_the_systems_default_path)
{
    scratch_folder dir;
    scratch_folder empty_folder;
    struct path_case {
        const char *what;
        std::vector<std::string> environment;   // all of it, for env -i
        int status;
        const char *on_stderr;
    };
    const path_case cases[] = {
        {"PATH unset", {}, 0, ""},
        {"PATH without ffmpeg", {"PATH=" + empty_folder.path}, 1, "ffmpeg is needed for "},
    };
    for (const path_case &c : cases) {
        SCOPED_TRACE(c.what);
        // env -i starts the program with an empty environment plus the NAME=value entries that
        // follow, which is how PATH can be truly unset and not just empty.
        std::vector<std::string> args = {"/usr/bin/env", "-i"};
        args.insert(args.end(), c.environment.begin(), c.environment.end());
        // env looks the program up with the new PATH, so VARO_CAPTURE must be a path with a slash
        // in it to be found in the second case.
        args.insert(args.end(), {VARO_CAPTURE, "--data", FILM_DATAFILE, "--seed=3", "--to=0.5", "--fps=2",
                                 "--quiet", dir.path + "/film.mp4"});
        const run_result r = run_program(args);
        EXPECT_EQ(r.status, c.status) << r.errors;
        if (*c.on_stderr)
            EXPECT_NE(r.errors.find(c.on_stderr), std::string::npos) << r.errors;
        else
            EXPECT_EQ(r.errors, "");
        EXPECT_EQ(names_in(dir.path), c.status == 0 ? std::vector<std::string>{"film.mp4"}
                                                     : std::vector<std::string>{});
        // The next case expects an empty folder, so the film of a successful run has to go first.
        std::filesystem::remove_all(dir.path + "/film.mp4");
    }
}

TEST(capture_command_line, ctrl_c_ends_by_sigint_and_leaves_nothing_behind)
{
    // Long captures, stopped as a terminal's Ctrl-C stops a program: SIGINT
    // to its whole process group, once the output has begun.
    const char *outputs[] = {"film.mp4", "frames"};
    for (const char *name : outputs) {
        SCOPED_TRACE(name);
        // The log has a folder of its own, because any entry in dir is taken below as the sign
        // that output has begun, and dir must end up empty.
        scratch_folder dir, logs;
        child_setup setup;
        // Makes the child lead a new group, so the signal sent to that group reaches the capture
        // and any helpers it started there, but not this test.
        setup.own_process_group = true;
        setup.error_file = logs.path + "/err";
        child_process capture;
        ASSERT_EQ(start_child({VARO_CAPTURE, "--data", FILM_DATAFILE, "--seed", "1", "--fps", "240",
                               dir.path + "/" + name},
                              setup, capture),
                  0);
        // Bounds the wait, so a capture that writes nothing ends in failed checks and not in an
        // endless loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (names_in(dir.path).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // A little more time lets the signal arrive while writing is under way; 240 pictures a
        // second over the whole film keep the capture busy well past this point.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // A negative number addresses the process group whose id is the child's pid.
        kill(-capture.pid, SIGINT);
        // The child must have ended before its log and folder are read, or clean-up still in
        // progress could be mistaken for leftovers.
        const int status = wait_child(capture);
        // Ended by the signal itself, as a shell shows it: 130.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << file_bytes(logs.path + "/err");
        EXPECT_NE(file_bytes(logs.path + "/err").find("interrupted"), std::string::npos);
        EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
    }
}
