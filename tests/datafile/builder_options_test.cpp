// varo-datafile's command line, option by option: what it prints, where,
// with which status, and what it leaves in the working folder. A usage
// error writes nothing at all.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "varo_version.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct run_result {
    int status;
    std::string out, err;
    std::vector<std::string> written;   // names left in the working folder
};

// Runs the builder with `arguments` (no quoting needed) in an empty folder.
run_result run_builder(const std::string &arguments)
{
    static int runs = 0;
    const fs::path base = fs::temp_directory_path() /
                          ("varo-options-" + std::to_string(::getpid()) + "-" + std::to_string(runs++));
    const fs::path work = base / "work";
    fs::create_directories(work);
    const std::string command = "cd '" + work.string() + "' && '" VARO_DATAFILE_BUILDER "' " + arguments + " > '" +
                                (base / "out").string() + "' 2> '" + (base / "err").string() + "'";
    const int status = std::system(command.c_str());
    run_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(base / "out"), read_text(base / "err"), {}};
    for (const auto &entry : fs::directory_iterator(work))
        r.written.push_back(entry.path().filename().string());
    fs::remove_all(base);
    return r;
}

struct option_case {
    const char *arguments;
    int status;
    const char *out;                   // what standard output begins with
    const char *err;                   // what standard error holds somewhere
    std::vector<std::string> written;  // what is left in the working folder
};

TEST(datafile_builder, command_line)
{
    const std::string version = std::string("varo-datafile ") + VARO_VERSION + "\n";
    const std::string check = "--check=" VARO_DATAFILE_PATH;
    const option_case cases[] = {
        {"--help", 0, "Usage: varo-datafile [OUTPUT]\n", "", {}},
        {"-h", 0, "Usage: varo-datafile [OUTPUT]\n", "", {}},
        {"--version", 0, version.c_str(), "", {}},
        {check.c_str(), 0, "object 0, the marker's sound: sample", "", {}},
        {"--check " VARO_DATAFILE_PATH, 0, "object 0, the marker's sound: sample", "", {}},
        {"--check=missing.varo", 1, "missing.varo is refused: cannot open missing.varo", "", {}},
        {"--export=sources", 0, "", "", {"sources"}},
        {"film.varo", 0, "", "", {"film.varo"}},
        {"", 0, "", "", {"data.varo"}},
        // After "--" an operand that looks like an option is the output's name.
        {"-- --help", 0, "", "", {"--help"}},
        // Usage errors: status 2, a word on standard error, nothing written.
        {"--bogus", 2, "", "unrecognized option '--bogus'", {}},
        {"-x", 2, "", "invalid option -- 'x'", {}},
        {"one.varo two.varo", 2, "", "unexpected argument 'two.varo'", {}},
        {"--check", 2, "", "requires an argument", {}},
        {"--check=" VARO_DATAFILE_PATH " stray.varo", 2, "", "unexpected argument 'stray.varo'", {}},
        {"--check=" VARO_DATAFILE_PATH " --export=sources", 2, "", "cannot be combined", {}},
        {"--version=1", 2, "", "doesn't allow an argument", {}},
    };
    for (const option_case &c : cases) {
        SCOPED_TRACE(std::string("varo-datafile ") + c.arguments);
        const run_result r = run_builder(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'varo-datafile --help'"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.written, c.written);
    }
}

}  // namespace
