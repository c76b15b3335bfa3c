// Every damaged or unsuitable datafile is refused before the library's
// loader sees it; every file the check lets through loads.

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "resources/datafile_check.h"
#include "resources/datafile_password.h"
#include "corpus/datafile_corpus.h"

namespace {

const char *good_datafile;

std::string scratch_file()
{
    const std::string name = "varo-corpus-test-" + std::to_string(getpid()) + ".varo";
    return (std::filesystem::temp_directory_path() / name).string();
}

// Both the in-memory check and the path the player takes, on one file.
void expect_outcome(const std::string &name, const byte_string &file_bytes, bool plays)
{
    const std::string path = scratch_file();
    ASSERT_TRUE(write_bytes(path, file_bytes));
    const byte_string stream = decoded_stream(path.c_str());
    const bool sound = film_datafile_bytes_are_sound(stream.data(), stream.size());
    EXPECT_EQ(sound, plays) << name;
    DATAFILE *loaded = load_film_datafile(path.c_str());
    EXPECT_EQ(loaded != nullptr, plays) << name;
    unload_datafile(loaded);
    if (sound) {
        // What the check passes, the library's own loader must take.
        DATAFILE *plain = load_datafile(path.c_str());
        EXPECT_NE(plain, nullptr) << name;
        unload_datafile(plain);
    }
    std::remove(path.c_str());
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
        expect_outcome(f.name, f.bytes, f.plays);
}

TEST_F(datafile_corpus, every_cut_of_the_decoded_stream_is_refused)
{
    ASSERT_FALSE(stream.empty());
    std::vector<std::size_t> cuts;
    for (std::size_t n = 0; n < 64; ++n)
        cuts.push_back(n);
    for (std::size_t n = 64; n < stream.size(); n += stream.size() / 997)
        cuts.push_back(n);
    cuts.push_back(stream.size() - 1);
    for (std::size_t cut : cuts)
        EXPECT_FALSE(film_datafile_bytes_are_sound(stream.data(), cut)) << "cut at " << cut;
}

TEST_F(datafile_corpus, every_cut_of_the_file_on_disk_is_refused)
{
    const corpus_file &good = corpus.front();
    ASSERT_EQ(good.name, "good");
    const std::string path = scratch_file();
    const std::size_t size = good.bytes.size();
    for (std::size_t cut = 0; cut < size; cut += size / 61 + 1) {
        ASSERT_TRUE(write_bytes(path, byte_string(good.bytes.begin(), good.bytes.begin() + static_cast<long>(cut))));
        DATAFILE *loaded = load_film_datafile(path.c_str());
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
        at += 12 + ((std::size_t{stream[at + 4]} << 24) | (std::size_t{stream[at + 5]} << 16) |
                    (std::size_t{stream[at + 6]} << 8) | stream[at + 7]);
    }
    int loaded_files = 0;
    for (std::size_t where : header_bytes) {
        for (int flip : {0x01, 0x80, 0xff}) {
            byte_string changed = stream;
            changed[where] = static_cast<unsigned char>(changed[where] ^ flip);
            if (!film_datafile_bytes_are_sound(changed.data(), changed.size()))
                continue;
            ++loaded_files;
            expect_outcome("byte " + std::to_string(where) + " ^ " + std::to_string(flip), packed_file(changed, F_WRITE_NOPACK), true);
        }
    }
    RecordProperty("loaded_files", loaded_files);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: datafile_corpus_test GOOD_DATAFILE\n");
        return 2;
    }
    good_datafile = argv[1];
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(datafile_password());
    return RUN_ALL_TESTS();
}
