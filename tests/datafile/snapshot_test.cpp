// The bytes checked are the bytes loaded: the file is read once into a
// snapshot, and the library's loader reads what the check read from it,
// so a file changed or cut short between the check and the load never
// reaches the loader. The library's load_datafile is replaced in this
// program by one that can damage the file on disk first, and its unpacker
// by one that counts its calls.
//
// usage: datafile_snapshot_test GOOD_DATAFILE

#include <allegro.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "datafile_loader/datafile_check.h"
#include "resources/datafile_password.h"
#include "datafile_loader/datafile_snapshot.h"

namespace {

namespace fs = std::filesystem;

const char *good_datafile;
std::string damage_on_load;   // the file to cut short just before the library loads
int loads = 0;
bool loading = false;
int unpacked_checking = 0, unpacked_loading = 0;   // calls of the library's unpacker

std::vector<char> bytes_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string scratch_copy_of_good()
{
    const fs::path path = fs::temp_directory_path() / ("varo-snapshot-" + std::to_string(getpid()) + ".varo");
    fs::copy_file(good_datafile, path, fs::copy_options::overwrite_existing);
    return path.string();
}

int object_count(const DATAFILE *d)
{
    int n = 0;
    while (d[n].type != DAT_END)
        ++n;
    return n;
}

TEST(snapshot, a_file_cut_short_after_the_check_never_reaches_the_loader)
{
    const std::string path = scratch_copy_of_good();
    damage_on_load = path;
    loads = 0;
    DATAFILE *film = load_film_datafile(path.c_str(), datafile_password());
    damage_on_load.clear();
    EXPECT_EQ(loads, 1);
    EXPECT_LT(fs::file_size(path), 1000u) << "the file was not damaged";
    ASSERT_NE(film, nullptr);
    EXPECT_GE(object_count(film), 12);
    unload_datafile(film);
    fs::remove(path);
}

// The library's unpacker may read a window it never set, so the loader is
// given the stream the check unpacked, and unpacks nothing itself.
TEST(snapshot, the_loader_reads_what_the_check_unpacked)
{
    unpacked_checking = unpacked_loading = 0;
    DATAFILE *film = load_film_datafile(good_datafile, datafile_password());
    ASSERT_NE(film, nullptr);
    unload_datafile(film);
    EXPECT_GT(unpacked_checking, 0) << "data.varo is packed: the check unpacks it";
    EXPECT_EQ(unpacked_loading, 0);
}

TEST(snapshot, holds_the_bytes_as_they_were_and_cannot_be_written)
{
    const std::string path = scratch_copy_of_good();
    const std::vector<char> before = bytes_of(path);
    datafile_snapshot copy;
    std::string why;
    ASSERT_TRUE(take_snapshot(path.c_str(), copy, why)) << why;
    fs::resize_file(path, 10);
    EXPECT_EQ(bytes_of(copy.name), before);
    EXPECT_TRUE(check_snapshot(copy, datafile_password()).valid);
    // Sealed: no writer, not even this process through the copy's name.
    FILE *f = std::fopen(copy.name.c_str(), "r+b");
    const bool written = f && std::fputc('x', f) != EOF && std::fflush(f) == 0;
    if (f)
        std::fclose(f);
    EXPECT_FALSE(written);
    EXPECT_EQ(bytes_of(copy.name), before);
    fs::remove(path);
}

// Where memory files cannot be made: a file with no name in the temporary
// folder, that only this user can read, so that nothing is left there
// however the program ends.
TEST(snapshot, falls_back_to_a_file_with_no_name)
{
    const fs::path folder = fs::temp_directory_path() / ("varo-snapshot-tmp-" + std::to_string(getpid()));
    fs::create_directory(folder);
    const char *was = std::getenv("TMPDIR");
    const std::string tmpdir_before = was ? was : "";
    setenv("TMPDIR", folder.c_str(), 1);
    const std::vector<char> good = bytes_of(good_datafile);
    {
        datafile_snapshot copy;
        std::string why;
        ASSERT_TRUE(snapshot_in_temporary_file(good.data(), good.size(), copy, why)) << why;
        EXPECT_TRUE(fs::is_empty(folder)) << "the copy has a name in the temporary folder";
        EXPECT_EQ(fs::status(copy.name).permissions() & (fs::perms::group_all | fs::perms::others_all),
                  fs::perms::none);
        EXPECT_EQ(bytes_of(copy.name), good);
        EXPECT_TRUE(check_snapshot(copy, datafile_password()).valid);
        DATAFILE *film = load_snapshot_datafile(copy);
        EXPECT_NE(film, nullptr);
        unload_datafile(film);
    }
    if (was)
        setenv("TMPDIR", tmpdir_before.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove_all(folder);
}

TEST(snapshot, refuses_what_is_not_a_regular_file)
{
    const std::string folder = fs::temp_directory_path().string();
    for (const std::string &path : {folder, std::string("/dev/zero"), folder + "/no-such-file.varo"}) {
        SCOPED_TRACE(path);
        datafile_snapshot copy;
        std::string why;
        EXPECT_FALSE(take_snapshot(path.c_str(), copy, why));
        EXPECT_NE(why.find(path), std::string::npos) << why;
        EXPECT_EQ(load_film_datafile(path.c_str(), datafile_password()), nullptr);
    }
}

}  // namespace

// The library's loader, reached through this program: damages the file on
// disk first when asked to, as another program might between check and load.
extern "C" DATAFILE *load_datafile(const char *filename)
{
    static auto real = reinterpret_cast<DATAFILE *(*)(const char *)>(dlsym(RTLD_NEXT, "load_datafile"));
    ++loads;
    if (!damage_on_load.empty())
        fs::resize_file(damage_on_load, 500);
    loading = true;
    DATAFILE *loaded = real(filename);
    loading = false;
    return loaded;
}

extern "C" int lzss_read(PACKFILE *file, LZSS_UNPACK_DATA *dat, int s, unsigned char *buf)
{
    static auto real = reinterpret_cast<int (*)(PACKFILE *, LZSS_UNPACK_DATA *, int, unsigned char *)>(
        dlsym(RTLD_NEXT, "lzss_read"));
    ++(loading ? unpacked_loading : unpacked_checking);
    return real(file, dat, s, buf);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: datafile_snapshot_test GOOD_DATAFILE\n");
        return 2;
    }
    good_datafile = argv[1];
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 1;
    set_color_depth(8);
    packfile_password(datafile_password());
    return RUN_ALL_TESTS();
}
