// The MKV as an archive keeps the film: every picture decodes to the PNG
// frame of its moment, to the bit, and its sound to the WAV's, sample for
// sample.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "resources/screen_size.h"
#include "capture_run.h"

namespace {

constexpr int FPS = 60;
constexpr std::size_t PICTURE_BYTES = std::size_t{SCREEN_W_PX} * SCREEN_H_PX * 3;

}  // namespace

TEST(capture_mkv, every_png_frame_is_what_the_mkv_shows_at_its_moment)
{
    struct excerpt {
        const char *what;
        const char *from, *to;
    };
    const excerpt cases[] = {
        {"the title's fade, then motion", "2", "8"},
        {"the closing caption in red, its palette change and the hold", "50", "54.2"},
    };
    for (const excerpt &c : cases) {
        SCOPED_TRACE(c.what);
        scratch_folder dir;
        const std::string frames = dir.path + "/frames", mkv = dir.path + "/film.mkv";
        for (const std::string &out : {frames, mkv}) {
            const run_result r = run_capture({"--seed", "1", "--from", c.from, "--to", c.to, out});
            ASSERT_EQ(r.status, 0) << r.errors;
        }
        EXPECT_EQ(probe(mkv, "stream=codec_name,pix_fmt"), "ffv1,bgr0\nflac\n");

        // Each picture once, as it comes on: its time in milliseconds, on
        // the picture clock to the nearest.
        std::vector<std::int64_t> shown_from;
        for (std::int64_t ms : numbers_in(probe(mkv, "frame=pts", "v")))
            shown_from.push_back(std::llround(static_cast<double>(ms) * FPS / 1000.0));
        ASSERT_FALSE(shown_from.empty());
        EXPECT_EQ(shown_from.front(), 0);
        const std::string raw = dir.path + "/pictures.rgb";
        output_of({"ffmpeg", "-v", "error", "-i", mkv, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
                   "-pix_fmt", "rgb24", raw});
        std::ifstream pictures(raw, std::ios::binary);

        std::vector<std::string> names;
        for (const std::string &name : names_in(frames))
            if (name.find(".png") != std::string::npos)
                names.push_back(name);
        std::set<std::string> palettes;
        std::size_t decoded = 0;
        std::string picture(PICTURE_BYTES, '\0');
        for (std::size_t j = 0; j < names.size(); ++j) {
            // The last picture that came on by frame j.
            while (decoded < shown_from.size() && shown_from[decoded] <= static_cast<std::int64_t>(j)) {
                ASSERT_TRUE(pictures.read(picture.data(), static_cast<std::streamsize>(PICTURE_BYTES)))
                    << "picture " << decoded << " of " << shown_from.size() << " decodes";
                ++decoded;
            }
            const palette_picture exact = read_png(frames + "/" + names[j]);
            palettes.insert(std::string(exact.palette.begin(), exact.palette.end()));
            ASSERT_EQ(picture, png_as_rgb(exact)) << names[j];
        }
        EXPECT_EQ(decoded, shown_from.size()) << "no picture after the last PNG frame";
        EXPECT_GE(palettes.size(), 2u) << "the excerpt should change its palette";
        EXPECT_LT(shown_from.size(), names.size()) << "a held picture should go once";
        // The file lasts as long as the frames do.
        const double duration = std::stod(probe(mkv, "format=duration"));
        EXPECT_NEAR(duration * FPS, static_cast<double>(names.size()), 0.1);
    }
}

TEST(capture_mkv, its_sound_is_the_wav_track_to_the_sample)
{
    // From a start inside a sound, so a cue begun before the window rings into it.
    scratch_folder dir;
    const std::string wav = dir.path + "/excerpt.wav", mkv = dir.path + "/excerpt.mkv";
    for (const std::string &out : {wav, mkv}) {
        const run_result r = run_capture({"--seed", "2", "--from", "10", "--to", "20", out});
        ASSERT_EQ(r.status, 0) << r.errors;
    }
    EXPECT_EQ(probe(mkv, "stream=start_time"), "0.000000\n0.000000\n");
    const sound_track exact = read_wav(wav);
    const std::string raw = output_of({"ffmpeg", "-v", "error", "-i", mkv, "-map", "0:a:0", "-f", "s16le", "pipe:1"});
    ASSERT_EQ(exact.samples.size(), 2u * 441000);
    ASSERT_EQ(raw.size(), exact.samples.size() * 2);
    EXPECT_EQ(std::memcmp(raw.data(), exact.samples.data(), raw.size()), 0);
}
