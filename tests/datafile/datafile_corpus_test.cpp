// Every damaged or unsuitable datafile is refused before the library's
// loader sees it, with a reason that names where the fault is; every file
// the check lets through loads.

#include <allegro.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_password.h"
#include "corpus/datafile_corpus.h"

namespace {

const char *good_datafile;
const char *builder;

std::string scratch_file()
{
    const std::string name = "varo-corpus-test-" + std::to_string(getpid()) + ".varo";
    return (std::filesystem::temp_directory_path() / name).string();
}

int loaded_objects(const DATAFILE *d)
{
    int n = 0;
    while (d[n].type != DAT_END)
        ++n;
    return n;
}

// The same objects, of the same types and sizes, nested datafiles included.
// A nested datafile's own size is that of its chunk, which in the copy the
// player loads holds every object unpacked: its objects are compared instead.
bool same_objects(const DATAFILE *a, const DATAFILE *b)
{
    for (int i = 0;; ++i) {
        if (a[i].type != b[i].type)
            return false;
        if (a[i].type == DAT_END)
            return true;
        if (a[i].type == DAT_FILE ? !same_objects(static_cast<const DATAFILE *>(a[i].dat),
                                                  static_cast<const DATAFILE *>(b[i].dat))
                                  : a[i].size != b[i].size)
            return false;
    }
}

// The check, the path the player takes, and the library's own loader, on one file.
void expect_outcome(const std::string &name, const byte_string &file_bytes, bool plays, const std::string &where)
{
    const datafile_report report = check_film_datafile_bytes(file_bytes.data(), file_bytes.size(), datafile_password());
    EXPECT_EQ(report.valid, plays) << name << ": " << report.reason;
    if (!plays) {
        EXPECT_FALSE(where.empty()) << name << ": say where its fault lies";
        EXPECT_TRUE(names_place(report.reason, where))
            << name << ": " << report.reason << " (expected " << where << ")";
    }
    const std::string path = scratch_file();
    ASSERT_TRUE(write_bytes(path, file_bytes));
    DATAFILE *loaded = load_film_datafile(path.c_str(), datafile_password());
    EXPECT_EQ(loaded != nullptr, plays) << name;
    if (report.valid) {
        // What the check passes, the library's own loader must take, whole,
        // and the player gets the same objects from what the check wrote out.
        DATAFILE *plain = load_datafile(path.c_str());
        EXPECT_NE(plain, nullptr) << name;
        if (plain) {
            EXPECT_EQ(static_cast<std::size_t>(loaded_objects(plain)), report.objects.size()) << name;
            EXPECT_TRUE(loaded && same_objects(loaded, plain)) << name;
        }
        unload_datafile(plain);
    }
    unload_datafile(loaded);
    std::remove(path.c_str());
}

// A decoded stream checked with no packfile layer between: written in the
// clear, with no password, behind the header of a file that is not packed.
datafile_report check_stream(const byte_string &stream)
{
    packfile_password(nullptr);
    static const byte_string clear_header = packed_file({}, F_WRITE_NOPACK);
    byte_string file = clear_header;
    append(file, stream);
    const datafile_report report = check_film_datafile_bytes(file.data(), file.size(), nullptr);
    packfile_password(datafile_password());
    return report;
}

class datafile_corpus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        corpus = make_datafile_corpus(good_datafile, datafile_password());
        stream = decoded_stream(good_datafile);
    }
    static std::vector<corpus_file> corpus;
    static byte_string stream;
};
std::vector<corpus_file> datafile_corpus::corpus;
byte_string datafile_corpus::stream;

TEST_F(datafile_corpus, every_variant_is_refused_or_plays_as_intended)
{
    ASSERT_GT(corpus.size(), 40u);
    for (const corpus_file &f : corpus)
        expect_outcome(f.name, f.bytes, f.plays, f.where);
}

TEST_F(datafile_corpus, every_cut_of_the_decoded_stream_is_refused)
{
    ASSERT_FALSE(stream.empty());
    ASSERT_TRUE(check_stream(stream).valid);
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < 64; ++n)
        cuts.push_back(n);
    for (std::size_t n = 64; n < stream.size(); n += stream.size() / 997)
        cuts.push_back(n);
    cuts.push_back(stream.size() - 1);
    for (std::size_t cut : cuts)
        EXPECT_FALSE(check_stream(byte_string(stream.begin(), stream.begin() + static_cast<long>(cut))).valid)
            << "cut at " << cut;
}

TEST_F(datafile_corpus, every_cut_of_the_file_on_disk_is_refused)
{
    const corpus_file &good = corpus.front();
    ASSERT_EQ(good.name, "good");
    const std::string path = scratch_file();
    const std::size_t size = good.bytes.size();
    for (std::size_t cut = 0; cut < size; cut += size / 61 + 1) {
        ASSERT_TRUE(write_bytes(path, byte_string(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut))));
        DATAFILE *loaded = load_film_datafile(path.c_str(), datafile_password());
        EXPECT_EQ(loaded, nullptr) << "cut at " << cut;
        unload_datafile(loaded);
    }
    std::remove(path.c_str());
}

// Every byte that says how big or of what kind something is, changed: the
// check refuses the file or the loader takes it.
TEST_F(datafile_corpus, changed_header_bytes_never_reach_the_loader_unchecked)
{
    std::vector<std::size_t> header_bytes;
    std::size_t at = 8;
    for (std::size_t n = 0; n < 8; ++n)
        header_bytes.push_back(n);
    while (at + 12 <= stream.size()) {
        for (std::size_t n = 0; n < 20 && at + n < stream.size(); ++n)
            header_bytes.push_back(at + n);   // type, chunk sizes, and the object's own header
        at += 12 + get_m32(stream, at + 4);
    }
    int loaded_files = 0;
    for (std::size_t where : header_bytes) {
        for (int flip : {0x01, 0x80, 0xff}) {
            byte_string changed = stream;
            changed[where] = static_cast<unsigned char>(changed[where] ^ flip);
            if (!check_stream(changed).valid)
                continue;
            ++loaded_files;
            expect_outcome("byte " + std::to_string(where) + " ^ " + std::to_string(flip),
                           packed_file(changed, F_WRITE_NOPACK), true, "");
        }
    }
    RecordProperty("loaded_files", loaded_files);
}

// varo-datafile --check gives the same verdict as the player, and says why.
TEST_F(datafile_corpus, check_command_explains_every_file)
{
    const std::filesystem::path folder = scratch_file() + ".d";
    std::filesystem::create_directories(folder);
    for (const corpus_file &f : corpus) {
        SCOPED_TRACE(f.name);
        const std::filesystem::path file = folder / (f.name + ".varo");
        ASSERT_TRUE(write_bytes(file.string(), f.bytes));
        const std::string command = std::string("\"") + builder + "\" --check \"" + file.string() + "\"";
        FILE *out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string printed;
        char piece[4096];
        for (std::size_t got; (got = fread(piece, 1, sizeof piece, out)) > 0;)
            printed.append(piece, got);
        const int status = pclose(out);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), f.plays ? 0 : 1) << printed;
        if (f.plays)
            EXPECT_EQ(printed.rfind("object 0, ", 0), 0u) << printed;
        else
            EXPECT_TRUE(printed.rfind(file.string() + " is refused: ", 0) == 0 && names_place(printed, f.where))
                << printed << " (expected " << f.where << ")";
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: datafile_corpus_test GOOD_DATAFILE VARO_DATAFILE\n");
        return 2;
    }
    good_datafile = argv[1];
    builder = argv[2];
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(datafile_password());
    return RUN_ALL_TESTS();
}
