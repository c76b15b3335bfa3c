// What a person sees while the film is captured: on a terminal one line
// rewritten in place, in a log one plain line a tenth, with --quiet nothing.

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <string>
#include <vector>

#include "capture_run.h"

namespace {

struct terminal_run {
    int status = -1;
    std::string shown;   // everything the terminal received
};

// Runs varo-capture with its standard error (and output) on a new
// pseudo-terminal, as from a shell.
terminal_run run_on_terminal(const std::vector<std::string> &args)
{
    std::vector<std::string> full = {VARO_CAPTURE, "--data", FILM_DATAFILE};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : full)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    terminal_run r;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        return r;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    char text[4096];
    for (;;) {
        const ssize_t n = read(terminal, text, sizeof text);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // EIO once the program and its terminal are gone
        r.shown.append(text, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::vector<std::string> split(const std::string &text, char at)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find(at, begin)) != std::string::npos; begin = end + 1)
        parts.push_back(text.substr(begin, end - begin));
    parts.push_back(text.substr(begin));
    return parts;
}

}  // namespace

TEST(capture_progress, on_a_terminal_one_line_rewritten_in_place_then_cleared)
{
    scratch_folder dir;
    const terminal_run r = run_on_terminal({"--seed", "1", dir.path + "/frames"});
    ASSERT_EQ(r.status, 0) << r.shown;
    // The seed's line, then the progress line redrawn after each carriage
    // return with no new line between, then the summary.
    const std::size_t begin = r.shown.find(")\r\n");
    const std::size_t end = r.shown.find("varo-capture: wrote ");
    ASSERT_NE(begin, std::string::npos) << r.shown;
    ASSERT_NE(end, std::string::npos) << r.shown;
    const std::string line = r.shown.substr(begin + 3, end - begin - 3);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;

    const std::regex report(R"(^(\d+)% of the film(, (\d+) pictures a second(, (\d+ s|\d+ min \d\d s) left)?)? *$)");
    std::vector<std::string> reports = split(line, '\r');
    ASSERT_GE(reports.size(), 4u) << line;
    // A leading empty piece before the first \r, and at the end the line
    // blanked and the cursor back at its start.
    EXPECT_EQ(reports.front(), "");
    EXPECT_EQ(reports.back(), "");
    const std::string blank = reports[reports.size() - 2];
    EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << blank;
    EXPECT_GE(blank.size(), reports[reports.size() - 3].size()) << "the blank covers the longest report";
    reports.erase(reports.end() - 2, reports.end());
    reports.erase(reports.begin());
    int last_percent = -1;
    bool with_time_left = false;
    for (const std::string &shown : reports) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(shown, m, report)) << "'" << shown << "'";
        const int percent = std::stoi(m[1]);
        EXPECT_GE(percent, last_percent) << shown;
        last_percent = percent;
        with_time_left = with_time_left || m[4].matched;
    }
    EXPECT_EQ(last_percent, 100) << line;
    EXPECT_TRUE(with_time_left) << line;
}

TEST(capture_progress, with_quiet_nothing_even_on_a_terminal)
{
    scratch_folder dir;
    const terminal_run r = run_on_terminal({"--seed", "1", "--to", "3", "--quiet", dir.path + "/film.wav"});
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.shown, "");
}

TEST(capture_progress, elsewhere_one_plain_line_a_tenth)
{
    scratch_folder dir;
    // An excerpt whose end comes before the film's, and a closing hold
    // that passes more than one tenth in one stretch.
    struct excerpt {
        const char *what;
        std::vector<std::string> args;
    };
    const excerpt cases[] = {
        {"the whole film as PNG frames", {"--fps", "10", dir.path + "/frames"}},
        {"an excerpt's sound", {"--from", "2", "--to", "12", dir.path + "/excerpt.wav"}},
        {"a long hold", {"--from", "50", "--hold", "40", dir.path + "/held.wav"}},
    };
    for (const excerpt &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"--data", FILM_DATAFILE, "--seed", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const run_result r = run_capture_as_given(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors.find('\r'), std::string::npos) << r.errors;
        std::vector<std::string> tenths;
        for (const std::string &line : split(r.errors, '\n'))
            if (line.find("% of the film") != std::string::npos)
                tenths.push_back(line.substr(0, line.find('%') + 1));
        const std::vector<std::string> expected = {
            "varo-capture: 10%", "varo-capture: 20%", "varo-capture: 30%", "varo-capture: 40%",
            "varo-capture: 50%", "varo-capture: 60%", "varo-capture: 70%", "varo-capture: 80%",
            "varo-capture: 90%", "varo-capture: 100%"};
        EXPECT_EQ(tenths, expected) << r.errors;
    }
}
