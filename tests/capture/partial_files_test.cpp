// The hidden partials the tools write into: names that fit every name the
// file system takes, and clean-up that goes by the partial's lock alone.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_run.h"
#include "file_writing.h"
#include "output_file.h"

namespace {

std::string base_of(const std::string &path)
{
    return path.substr(path.find_last_of('/') + 1);
}

bool is_utf8(const std::string &text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80          ? 1
                                   : (lead >> 5) == 0x06 ? 2
                                   : (lead >> 4) == 0x0e ? 3
                                   : (lead >> 3) == 0x1e ? 4
                                                         : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

std::string repeated(const std::string &piece, std::size_t bytes)
{
    std::string text;
    while (text.size() + piece.size() <= bytes)
        text += piece;
    return text;
}

}  // namespace

// Names of 255 bytes (the most a name may have) in characters of one to
// four bytes: the partial's name is no longer, keeps whole characters of
// the name, and is new at each call.
TEST(partial_files, a_partial_name_fits_beside_every_name_and_cuts_no_character)
{
    scratch_folder dir;
    for (const std::string piece : {"a", "\xc3\xa9", "\xe6\x98\xa0", "\xf0\x9f\x8e\xac", "film.wav"}) {
        const std::string name = repeated(piece, 255);
        const std::string first = partial_name_beside(dir.path + "/" + name);
        const std::string partial = base_of(first);
        EXPECT_LE(partial.size(), 255u) << piece;
        EXPECT_TRUE(is_utf8(partial)) << piece << ": " << partial;
        const std::string kept = partial.substr(1, partial.find(".partial-", 1) - 1);
        EXPECT_EQ(name.compare(0, kept.size(), kept), 0) << piece;
        EXPECT_NE(first, partial_name_beside(dir.path + "/" + name)) << piece;
        const int fd = open(first.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << piece << ": the file system refuses " << partial;
        if (fd >= 0)
            close(fd);
    }
}

// A partial is left alone while someone holds its lock, whatever process
// or namespace that is, and removed once nobody does; names that are not
// the output's partials are never touched.
TEST(partial_files, stale_partials_are_those_nobody_holds_the_lock_of)
{
    scratch_folder dir;
    const std::string output = dir.path + "/film.wav";
    const std::string prefix = partial_prefix(output);
    const auto make_file = [](const std::string &path) {
        return open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    };
    const int held = make_file(prefix + "Held0001");
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    close(make_file(prefix + "Left0001"));
    ASSERT_EQ(mkdir((prefix + "Frames01").c_str(), 0700), 0);
    const int frames = open((prefix + "Frames01").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(frames, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(mkdir((prefix + "Frames02").c_str(), 0700), 0);
    close(make_file(prefix + "Frames02/frame_000000.png"));
    close(make_file(dir.path + "/.other.wav.partial-Left0002"));
    close(make_file(prefix + "short"));

    remove_stale_partials(output);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{".film.wav.partial-Frames01", ".film.wav.partial-Held0001",
                                                            ".film.wav.partial-short", ".other.wav.partial-Left0002"}));
    close(held);
    close(frames);
    remove_stale_partials(output);
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{".film.wav.partial-short", ".other.wav.partial-Left0002"}));
}
