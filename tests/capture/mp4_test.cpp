// The MP4 as a player sees it: each held picture once, at the moment it
// comes on, lasting to the next; at any moment the PNG frame of that moment
// within the encoder's loss; the WAV's sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "resources/screen_size.h"
#include "virtual_stage/virtual_stage.h"
#include "capture_run.h"

namespace {

constexpr std::int64_t SECOND_US = 1000000;

// A stream's time base "num/den".
struct time_base {
    std::int64_t num = 0, den = 1;
};
time_base video_time_base(const std::string &mp4)
{
    const std::string text = probe(mp4, "stream=time_base", "v");
    time_base tb;
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
        tb.num = std::stoll(text.substr(0, slash));
        tb.den = std::stoll(text.substr(slash + 1));
    }
    return tb;
}

// Peak signal to noise of a decoded picture against the lossless one, in dB.
double psnr(const std::string &decoded, const std::string &exact)
{
    if (decoded.size() != exact.size() || decoded.empty())
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const double d = static_cast<unsigned char>(decoded[i]) - static_cast<unsigned char>(exact[i]);
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(exact.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct moment {
    std::int64_t at_us;
    const char *what;
};

// PNG frames at this rate hold every moment chosen below.
constexpr int MOMENTS_PER_SECOND = 20;

// Moments in the middle of the film's pauses of half a second or more and
// of its runs of frame steps (motion: a walker, a slider) of a fifth of a
// second or more, six of each spread over the film.
std::vector<moment> moments_of(const std::vector<stage_event> &trace)
{
    constexpr std::int64_t GRID = SECOND_US / MOMENTS_PER_SECOND;
    std::vector<moment> pauses, motion;
    auto middle_on_grid = [&](std::int64_t begin, std::int64_t end) { return (begin + end) / 2 / GRID * GRID; };
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const stage_event &e = trace[i];
        if (e.kind == stage_event_kind::rest) {
            const std::int64_t end = e.at_us + std::int64_t{e.a} * 1000;
            if (end - e.at_us >= SECOND_US / 2)
                pauses.push_back({middle_on_grid(e.at_us, end), "a pause"});
            continue;
        }
        if (e.kind != stage_event_kind::frame_step)
            continue;
        // A run of frame steps with nothing but drawing between them.
        std::size_t j = i;
        std::int64_t end = e.at_us;
        while (j < trace.size() && trace[j].kind != stage_event_kind::rest &&
               trace[j].kind != stage_event_kind::fade) {
            if (trace[j].kind == stage_event_kind::frame_step)
                end = trace[j].at_us;
            ++j;
        }
        if (end - e.at_us >= SECOND_US / 5)
            motion.push_back({middle_on_grid(e.at_us, end), "motion"});
        i = j - 1;
    }
    std::vector<moment> out;
    for (const std::vector<moment> *kind : {&pauses, &motion})
        for (std::size_t k = 0; k < 6 && kind->size() >= 6; ++k)
            out.push_back((*kind)[k * (kind->size() - 1) / 5]);
    std::sort(out.begin(), out.end(), [](const moment &a, const moment &b) { return a.at_us < b.at_us; });
    return out;
}

}  // namespace

TEST(capture_mp4, each_held_picture_is_one_frame_from_the_moment_it_comes_on)
{
    // Eight seconds with held pictures and motion, as PNG frames and as MP4.
    scratch_folder dir;
    const std::string frames = dir.path + "/frames", mp4 = dir.path + "/eight.mp4";
    for (const std::string &out : {frames, mp4}) {
        const run_result r = run_capture({"--seed", "1", "--to", "8", out});
        ASSERT_EQ(r.status, 0) << r.errors;
    }
    // Where the PNG frames change, and the last one, which closes the file.
    std::vector<std::int64_t> changes;
    std::string before;
    int pictures = 0;
    for (const std::string &name : names_in(frames)) {
        if (name.find(".png") == std::string::npos)
            continue;
        const std::string bytes = file_bytes(frames + "/" + name);
        if (bytes != before)
            changes.push_back(pictures);
        before = bytes;
        ++pictures;
    }
    ASSERT_EQ(pictures, 8 * 60);
    ASSERT_LT(changes.size(), 8u * 60 / 2) << "the excerpt should hold some pictures";
    if (changes.back() != pictures - 1)
        changes.push_back(pictures - 1);

    // Each frame's time, on the 60-a-second clock, exactly.
    const time_base tb = video_time_base(mp4);
    ASSERT_GT(tb.num, 0);
    std::vector<std::int64_t> starts;
    for (std::int64_t pts : numbers_in(probe(mp4, "frame=pts", "v"))) {
        EXPECT_EQ(pts * tb.num * 60 % tb.den, 0) << "pts " << pts << " is not on the picture clock";
        starts.push_back(pts * tb.num * 60 / tb.den);
    }
    EXPECT_EQ(starts, changes);
    // The file lasts as long as the pictures do.
    const std::vector<std::int64_t> durations = numbers_in(probe(mp4, "packet=duration", "v"));
    ASSERT_FALSE(durations.empty());
    const std::vector<std::int64_t> pts = numbers_in(probe(mp4, "packet=pts", "v"));
    EXPECT_EQ((pts.back() + durations.back()) * tb.num * 60, std::int64_t{pictures} * tb.den);
}

TEST(capture_mp4, a_dozen_moments_show_the_png_frame_of_that_moment)
{
    std::int64_t film_end = 0;
    const std::vector<moment> moments = moments_of(showing_trace(1, 1440, film_end));
    ASSERT_EQ(moments.size(), 12u);

    scratch_folder dir;
    const std::string frames = dir.path + "/frames", mp4 = dir.path + "/film.mp4";
    for (const auto &args : {std::vector<std::string>{"--seed", "1", "--fps", std::to_string(MOMENTS_PER_SECOND), frames},
                             std::vector<std::string>{"--seed", "1", mp4}}) {
        const run_result r = run_capture(args);
        ASSERT_EQ(r.status, 0) << r.errors;
    }

    // What a player shows at a moment: the last frame that came on by then.
    const time_base tb = video_time_base(mp4);
    const std::vector<std::int64_t> pts = numbers_in(probe(mp4, "frame=pts", "v"));
    ASSERT_FALSE(pts.empty());
    std::vector<int> shown;
    for (const moment &m : moments) {
        const auto after = std::upper_bound(pts.begin(), pts.end(), m.at_us, [&](std::int64_t t, std::int64_t p) {
            return t * tb.den < p * tb.num * SECOND_US;
        });
        shown.push_back(static_cast<int>(after - pts.begin()) - 1);
    }
    const std::vector<std::string> decoded = decoded_frames(mp4, shown);
    ASSERT_EQ(decoded.size(), moments.size());

    for (std::size_t k = 0; k < moments.size(); ++k) {
        const moment &m = moments[k];
        SCOPED_TRACE(std::string(m.what) + " at " + seconds_arg(m.at_us) + " s");
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%06lld.png", static_cast<long long>(m.at_us * MOMENTS_PER_SECOND / SECOND_US));
        const palette_picture exact = read_png(frames + name);
        ASSERT_EQ(exact.pixels.size(), std::size_t{SCREEN_W_PX} * SCREEN_H_PX);
        // At this setting the encoder keeps 30 dB or more; the picture a
        // twentieth of a second off, in motion, comes to 14 to 22 dB.
        EXPECT_GE(psnr(decoded[k], png_as_rgb(exact)), 28.0);
    }
}

TEST(capture_mp4, its_sound_is_the_wav_track)
{
    // Ten seconds from a start that falls inside a sound, so a cue begun
    // before the window rings into it.
    scratch_folder dir;
    const std::string wav = dir.path + "/excerpt.wav", mp4 = dir.path + "/excerpt.mp4";
    for (const std::string &out : {wav, mp4}) {
        const run_result r = run_capture({"--seed", "2", "--from", "10", "--to", "20", out});
        ASSERT_EQ(r.status, 0) << r.errors;
    }
    // Sound, pictures and captions start together.
    EXPECT_EQ(probe(mp4, "stream=start_time"), "0.000000\n0.000000\n0.000000\n");
    const sound_track exact = read_wav(wav);
    const std::string raw = output_of({"ffmpeg", "-v", "error", "-i", mp4, "-map", "0:a:0", "-f", "s16le", "-ac",
                                       "2", "-ar", "44100", "pipe:1"});
    ASSERT_EQ(exact.samples.size(), 2u * 441000);
    ASSERT_GE(raw.size() / 2, exact.samples.size()) << "the whole track is there";
    const auto *decoded = reinterpret_cast<const std::int16_t *>(raw.data());
    double signal = 0.0, noise = 0.0;
    for (std::size_t i = 0; i < exact.samples.size(); ++i) {
        const double s = exact.samples[i], d = decoded[i];
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    ASSERT_GT(signal, 0.0);
    EXPECT_GE(10.0 * std::log10(signal / std::max(noise, 1.0)), 25.0) << "in time and in shape, as AAC keeps it";
}

TEST(capture_mp4, in_full_chroma_the_red_caption_stays_crisp_and_browsers_get_420_by_default)
{
    // The closing caption, red on pale blue, held still.
    scratch_folder dir;
    const std::string frames = dir.path + "/frames";
    ASSERT_EQ(run_capture({"--seed", "1", "--from", "52", "--to", "53", "--fps", "1", frames}).status, 0);
    const std::string exact = png_as_rgb(read_png(frames + "/frame_000000.png"));
    struct chroma_case {
        std::vector<std::string> option;
        const char *pix_fmt;
        double psnr_low, psnr_high;
    };
    const chroma_case cases[] = {
        // Every second chroma sample blurs the red's edges.
        {{}, "yuv420p", 30.0, 45.0},
        {{"--chroma=420"}, "yuv420p", 30.0, 45.0},
        {{"--chroma=444"}, "yuv444p", 50.0, 99.0},
    };
    for (const chroma_case &c : cases) {
        SCOPED_TRACE(c.pix_fmt);
        const std::string mp4 = dir.path + "/caption" + std::string(c.option.empty() ? "" : c.option[0]) + ".mp4";
        std::vector<std::string> args = {"--seed", "1", "--from", "52", "--to", "53", mp4};
        args.insert(args.begin(), c.option.begin(), c.option.end());
        const run_result r = run_capture(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(probe(mp4, "stream=pix_fmt", "v"), std::string(c.pix_fmt) + "\n");
        const std::vector<std::string> decoded = decoded_frames(mp4, {0});
        ASSERT_EQ(decoded.size(), 1u);
        const double db = psnr(decoded[0], exact);
        EXPECT_GE(db, c.psnr_low);
        EXPECT_LE(db, c.psnr_high);
    }
}
