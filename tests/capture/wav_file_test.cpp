// The sound file's container and its writer's failures, without writing
// gigabytes: the switch to RF64 at the WAV's 4 GiB limit, an RF64 file read
// back, and a full disk (/dev/full) told in the system's words.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/sound_mix.h"
#include "capture/wav_file.h"
#include "capture_run.h"

namespace {

// A WAV's RIFF size (a 32-bit count) covers 36 bytes of headers and the
// samples, 4 bytes a frame.
constexpr std::int64_t MOST_WAV_FRAMES = (0xffffffffLL - 36) / 4;

TEST(wav_file, a_track_past_four_gigabytes_is_rf64)
{
    EXPECT_EQ(container_for(MIX_RATE * 10LL), wav_container::wav);
    EXPECT_EQ(container_for(MOST_WAV_FRAMES), wav_container::wav);
    EXPECT_EQ(container_for(MOST_WAV_FRAMES + 1), wav_container::rf64);
    EXPECT_EQ(container_for(MIX_RATE * 86400LL), wav_container::rf64) << "the longest hold";
}

TEST(wav_file, an_rf64_file_reads_back_as_written)
{
    scratch_folder dir;
    const std::string path = dir.path + "/long.wav";
    std::vector<std::int16_t> piece(2 * 1000);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::int16_t>(i * 7 - 3000);

    wav_writer w;
    std::string error;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_TRUE(open_wav(w, fd, "long.wav", wav_container::rf64, error)) << error;
    ASSERT_TRUE(write_wav_piece(w, piece, error)) << error;
    ASSERT_TRUE(write_wav_piece(w, piece, error)) << error;
    ASSERT_TRUE(close_wav(w, error)) << error;

    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.frames, 2000);
    std::vector<std::int16_t> back(2 * 2000);
    EXPECT_EQ(sf_readf_short(f, back.data(), 2000), 2000);
    sf_close(f);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), back.begin()));
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), back.begin() + 2000));
}

TEST(wav_file, a_full_disk_is_told_with_its_reason)
{
    const std::vector<std::int16_t> piece(2 * MIX_RATE);
    wav_writer w;
    std::string error;
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    bool written = open_wav(w, fd, "film.wav", wav_container::wav, error);
    written = written && write_wav_piece(w, piece, error) && close_wav(w, error);
    abandon_wav(w);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot write film.wav: No space left on device");
}

}  // namespace
