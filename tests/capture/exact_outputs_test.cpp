// The outputs that keep the film's colours exactly: the MKV, as an archive
// keeps the film, every picture decoding to the PNG frame of its moment to
// the bit and its sound to the WAV's sample for sample; the GIF, every
// colour the film's own.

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

struct excerpt {
    const char *what;
    std::vector<std::string> args;   // --from, --to and what else it takes
    int fps;
    int width, height;
};

// The PNG frame's colours at `width` by `height`, each pixel the nearest
// of the screen's.
std::string resized_rgb(const palette_picture &p, int width, int height)
{
    const std::string rgb = png_as_rgb(p);
    if (width == p.width && height == p.height)
        return rgb;
    std::string out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const long sx = (2L * x + 1) * p.width / (2L * width), sy = (2L * y + 1) * p.height / (2L * height);
            out.append(rgb, static_cast<std::size_t>((sy * p.width + sx) * 3), 3);
        }
    return out;
}

// Captures the excerpt as PNG frames and as `name`, and checks that at
// every PNG frame's moment the video shows that frame's colours exactly.
void expect_every_png_frame_shown(const excerpt &c, const std::string &name)
{
    scratch_folder dir;
    const std::string frames = dir.path + "/frames", video = dir.path + "/" + name;
    std::vector<std::string> args = {"--seed", "1", "--fps", std::to_string(c.fps)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> frame_args;
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--scale")
            ++i;
        else
            frame_args.push_back(args[i]);
    frame_args.push_back(frames);
    args.push_back(video);
    for (const std::vector<std::string> &a : {frame_args, args}) {
        const run_result r = run_capture(a);
        ASSERT_EQ(r.status, 0) << r.errors;
    }

    // Each picture once, as it comes on, at its moment on the picture clock.
    std::vector<std::int64_t> shown_from;
    for (const std::string &line : lines_of(probe(video, "frame=pts_time", "v")))
        shown_from.push_back(std::llround(std::stod(line) * c.fps));
    ASSERT_FALSE(shown_from.empty());
    EXPECT_EQ(shown_from.front(), 0);
    const std::string raw = dir.path + "/pictures.rgb";
    output_of({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-fps_mode", "passthrough", "-f", "rawvideo",
               "-pix_fmt", "rgb24", raw});
    std::ifstream pictures(raw, std::ios::binary);

    std::vector<std::string> names;
    for (const std::string &n : names_in(frames))
        if (n.find(".png") != std::string::npos)
            names.push_back(n);
    std::set<std::string> palettes;
    std::size_t decoded = 0;
    std::string picture(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 3, '\0');
    for (std::size_t j = 0; j < names.size(); ++j) {
        // The last picture that came on by frame j.
        while (decoded < shown_from.size() && shown_from[decoded] <= static_cast<std::int64_t>(j)) {
            ASSERT_TRUE(pictures.read(picture.data(), static_cast<std::streamsize>(picture.size())))
                << "picture " << decoded << " of " << shown_from.size() << " decodes";
            ++decoded;
        }
        const palette_picture exact = read_png(frames + "/" + names[j]);
        palettes.insert(std::string(exact.palette.begin(), exact.palette.end()));
        ASSERT_EQ(picture, resized_rgb(exact, c.width, c.height)) << names[j];
    }
    EXPECT_EQ(decoded, shown_from.size()) << "no picture after the last PNG frame";
    EXPECT_GE(palettes.size(), 2u) << "the excerpt should change its palette";
    EXPECT_LT(shown_from.size(), names.size()) << "a held picture should go once";
    // The file lasts as long as the frames do.
    const double duration = std::stod(probe(video, "format=duration"));
    EXPECT_NEAR(duration * c.fps, static_cast<double>(names.size()), 0.1);
}

const excerpt FADE_AND_MOTION = {"the title's fade, then motion", {"--from", "2", "--to", "8"}, 0, SCREEN_W_PX,
                                 SCREEN_H_PX};
const excerpt CLOSING_CAPTION = {"the closing caption in red, its palette change and the hold",
                                 {"--from", "50", "--to", "54.2"}, 0, SCREEN_W_PX, SCREEN_H_PX};

excerpt at_fps(excerpt e, int fps)
{
    e.fps = fps;
    return e;
}

}  // namespace

TEST(capture_mkv, every_png_frame_is_what_the_mkv_shows_at_its_moment)
{
    for (const excerpt &c : {at_fps(FADE_AND_MOTION, 60), at_fps(CLOSING_CAPTION, 60)}) {
        SCOPED_TRACE(c.what);
        expect_every_png_frame_shown(c, "film.mkv");
    }
}

TEST(capture_gif, every_png_frame_is_what_the_gif_shows_at_its_moment)
{
    const excerpt cases[] = {
        at_fps(FADE_AND_MOTION, 50),
        at_fps(CLOSING_CAPTION, 50),
        // The documentation's GIF: each pixel the nearest of the screen's,
        // so no colour the film never had.
        {"resized, 6 a second", {"--from", "16.5", "--to", "36.5", "--scale", "0.4"}, 6, 256, 192},
        // Past the longest delay one frame can hold (655.35 s).
        {"a hold of 700 s", {"--from", "50", "--hold", "700"}, 1, SCREEN_W_PX, SCREEN_H_PX},
    };
    for (const excerpt &c : cases) {
        SCOPED_TRACE(c.what);
        expect_every_png_frame_shown(c, "film.gif");
    }
}

TEST(capture_gif, at_more_than_50_a_second_no_frame_is_shorter_than_browsers_show)
{
    // A delay under 2/100 s is shown as 1/10 s: the film would crawl.
    scratch_folder dir;
    const std::string gif = dir.path + "/fast.gif";
    ASSERT_EQ(run_capture({"--seed", "1", "--from", "2", "--to", "8", "--fps", "120", gif}).status, 0);
    const std::vector<std::int64_t> delays = numbers_in(probe(gif, "packet=duration", "v"));
    ASSERT_GT(delays.size(), 10u);
    for (std::int64_t cs : delays)
        ASSERT_GE(cs, 2);
    EXPECT_NEAR(std::stod(probe(gif, "format=duration")), 6.0, 0.02);
}

TEST(capture_mkv, it_is_ffv1_and_flac)
{
    scratch_folder dir;
    const std::string mkv = dir.path + "/film.mkv";
    ASSERT_EQ(run_capture({"--seed", "1", "--to", "1", mkv}).status, 0);
    EXPECT_EQ(probe(mkv, "stream=codec_name,pix_fmt"), "ffv1,bgr0\nflac\nwebvtt\n");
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
    EXPECT_EQ(probe(mkv, "stream=start_time"), "0.000000\n0.000000\n0.000000\n");
    const sound_track exact = read_wav(wav);
    const std::string raw = output_of({"ffmpeg", "-v", "error", "-i", mkv, "-map", "0:a:0", "-f", "s16le", "pipe:1"});
    ASSERT_EQ(exact.samples.size(), 2u * 441000);
    ASSERT_EQ(raw.size(), exact.samples.size() * 2);
    EXPECT_EQ(std::memcmp(raw.data(), exact.samples.data(), raw.size()), 0);
}
