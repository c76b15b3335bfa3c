// varo-capture end to end: reproducible output, length and timing as the
// film's script gives them, the seed's reach, the white flash, the sound
// cues, and every refusal leaving nothing behind.

#include <gtest/gtest.h>
#include <png.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "film/sound_cue.h"
#include "resources/screen_size.h"
#include "virtual_stage/library_mixer.h"
#include "virtual_stage/virtual_stage.h"
#include "capture/film_showing.h"
#include "capture_run.h"

namespace {

// Each test hands this same cost to the capture and to trace_of, because the trace's moments match
// the capture's only when both charge the same time for a frame step.
constexpr std::int64_t FRAME_COST_US = 1440;
constexpr std::int64_t HOLD_US = 3000000;   // the capture's closing hold unless told otherwise
const std::string FRAME_COST = std::to_string(FRAME_COST_US);

// Besides returning the trace, the call sets film_end_us and leaves this showing's cues in
// cues_played(), so a later call for another seed or cost replaces them.
std::vector<stage_event> trace_of(unsigned seed, std::int64_t frame_cost_us, std::int64_t &film_end_us)
{
    return showing_trace(seed, frame_cost_us, film_end_us);
}

// The film's length from its script alone: every pause at its length,
// every frame step (one film tick each) at the frame cost, every fade one
// retrace for each step of 64 / (speed / 2) and one for its target.
std::int64_t script_length_us(const std::vector<stage_event> &trace, std::int64_t frame_cost_us)
{
    // Pauses and frame steps stay whole microseconds. Retraces are counted first and converted
    // once at the end, so the fraction is dropped a single time and not once per fade.
    std::int64_t pauses = 0, frame_steps = 0, retraces = 0;
    // For a fade, e.a is the speed and must not be zero. At speed 32 the count is (128 + 32 - 1) /
    // 32 + 1 = 5 retraces, four steps and the target; a speed that does not divide 128 rounds its
    // steps up.
    for (const stage_event &e : trace) {
        if (e.kind == stage_event_kind::frame_step)
            ++frame_steps;
        else if (e.kind == stage_event_kind::rest)
            pauses += std::int64_t{e.a} * 1000;
        else if (e.kind == stage_event_kind::fade)
            retraces += (128 + e.a - 1) / e.a + 1;
    }
    return pauses + frame_steps * frame_cost_us +
           static_cast<std::int64_t>(std::floor(static_cast<double>(retraces) * RETRACE_US));
}

// Instants k / rate before the end of a span.
std::int64_t instants_in(std::int64_t span_us, std::int64_t rate)
{
    // Rounds up, so the instant at 0 counts and one exactly on the end does not. At rate 2 a span
    // of 1000000 us gives 2 (0 and 0.5 s), and 1000001 us gives 3.
    return (span_us * rate + 999999) / 1000000;
}

// Bounds are microseconds from the start of the film, and they are passed to the capture as --from
// and --to.
struct stretch {
    std::int64_t begin_us, end_us;
};

// Where the random motion can show: from each walker's cue and the shake's
// cue until the screen is
// next redrawn after the pause that follows the loop, since the loop's
// last picture stays up through that pause.
std::vector<stretch> random_stretches(const std::vector<stage_event> &trace)
{
    // The result follows the order of the trace. fixed_stretches relies on that order and on the
    // stretches not overlapping, otherwise a gap between two of them would have a negative length.
    std::vector<stretch> out;
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const stage_event &e = trace[i];
        const bool walker = e.kind == stage_event_kind::cue && e.a == WALKER_ENTERS;
        const bool shake = e.kind == stage_event_kind::cue && e.a == SHAKE_BEGINS;
        if (!walker && !shake)
            continue;
        // The search starts just after the cue and goes in two steps: first to the pause, then to
        // the first redraw after it. Stopping at the pause would leave the loop's random last
        // picture inside a fixed stretch.
        std::size_t j = i + 1;
        while (j < trace.size() && trace[j].kind != stage_event_kind::rest)
            ++j;
        while (j < trace.size() && trace[j].kind != stage_event_kind::present)
            ++j;
        // With no redraw left in the trace the stretch gets its own start as its end, so it is
        // empty.
        out.push_back({e.at_us, j < trace.size() ? trace[j].at_us : e.at_us});
    }
    return out;
}

// The stretches between the random ones, up to the end of the hold.
std::vector<stretch> fixed_stretches(const std::vector<stretch> &random, std::int64_t showing_end_us)
{
    std::vector<stretch> out;
    // Each fixed stretch runs from the end of one random stretch to the start of the next, so n
    // random ones give n + 1 fixed ones: five give six. The last is the piece added after the
    // loop.
    std::int64_t from = 0;
    for (const stretch &r : random) {
        out.push_back({from, r.begin_us});
        from = r.end_us;
    }
    out.push_back({from, showing_end_us});
    return out;
}

}  // namespace

TEST(capture, one_seed_and_frame_cost_give_the_same_showing_as_long_as_its_script)
{
    scratch_folder dir;
    const std::string a = dir.path + "/a", b = dir.path + "/b";
    // Both runs take the same arguments except the folder. Two pictures a second keep the number
    // of files small while still sampling the whole film.
    for (const std::string &out : {a, b}) {
        const run_result r = run_capture({"--seed", "7", "--frame-cost-us", FRAME_COST, "--fps", "2", out});
        ASSERT_EQ(r.status, 0) << r.errors;
    }
    // names_in sorts, so the frame files come before sound.wav. The checks on names.back() and
    // names.front() below depend on that.
    const std::vector<std::string> names = names_in(a);
    ASSERT_EQ(names, names_in(b));
    for (const std::string &name : names)
        ASSERT_EQ(file_bytes(a + "/" + name), file_bytes(b + "/" + name)) << name;

    // As many pictures and sound frames as the script's length holds.
    std::int64_t film_end = 0;
    const std::vector<stage_event> trace = trace_of(7, FRAME_COST_US, film_end);
    const std::int64_t length = script_length_us(trace, FRAME_COST_US);
    // Two independent lengths meet here: the end the virtual stage reached and the sum worked out
    // from the script's events. One microsecond is allowed for rounding the retraces.
    EXPECT_NEAR(static_cast<double>(film_end), static_cast<double>(length), 1.0);
    const auto pngs = std::count_if(names.begin(), names.end(),
                                    [](const std::string &n) { return n.find(".png") != std::string::npos; });
    EXPECT_EQ(pngs, instants_in(length + HOLD_US, 2));
    EXPECT_EQ(names.back(), "sound.wav");
    const sound_track sound = read_wav(a + "/sound.wav");
    EXPECT_EQ(sound.rate, 44100);
    EXPECT_EQ(sound.channels, 2);
    // Samples are interleaved left and right, so half their number is the count of sound frames.
    // The tolerance is one frame, about 23 us.
    EXPECT_NEAR(static_cast<double>(sound.samples.size() / 2),
                static_cast<double>(length + HOLD_US) * 44100 / 1e6, 1.0);

    // The first frame stands for the format of them all: a palette PNG at full screen size, with
    // all 256 colours of three bytes each written out.
    const palette_picture first = read_png(a + "/" + names.front());
    EXPECT_EQ(first.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(first.width, SCREEN_W_PX);
    EXPECT_EQ(first.height, SCREEN_H_PX);
    EXPECT_EQ(first.palette.size(), 256u * 3);
}

TEST(capture, the_frame_cost_and_the_hold_set_the_length)
{
    // The hold appears twice, as the text given to the option and as the microseconds expected
    // from it, so the parsing of "1.5" is tested as well.
    struct length_case {
        std::int64_t frame_cost_us;
        const char *hold;
        std::int64_t hold_us;
    };
    const length_case cases[] = {{500, "0", 0}, {4000, "1.5", 1500000}};
    scratch_folder dir;
    for (const length_case &c : cases) {
        SCOPED_TRACE(c.frame_cost_us);
        // Both cases write to the same path, so the second capture must also succeed over an
        // existing file and leave its own length there, not the first one's.
        const std::string out = dir.path + "/sound.wav";
        const run_result r = run_capture(
            {"--seed", "3", "--frame-cost-us", std::to_string(c.frame_cost_us), "--hold", c.hold, out});
        ASSERT_EQ(r.status, 0) << r.errors;
        std::int64_t film_end = 0;
        // Going from 500 to 4000 us adds 3500 us for each frame step, while pauses and fades keep
        // their length.
        const std::int64_t length = script_length_us(trace_of(3, c.frame_cost_us, film_end), c.frame_cost_us);
        EXPECT_NEAR(static_cast<double>(read_wav(out).samples.size() / 2),
                    static_cast<double>(length + c.hold_us) * 44100 / 1e6, 1.0);
    }
}

TEST(capture, another_seed_changes_only_the_walker_and_the_shake)
{
    std::int64_t end_1 = 0, end_2 = 0;
    const std::vector<stretch> random_1 = random_stretches(trace_of(1, FRAME_COST_US, end_1));
    const std::vector<stretch> random_2 = random_stretches(trace_of(2, FRAME_COST_US, end_2));
    // The counts are asserted, not just expected, because the loop below uses one index for both
    // lists and would read past the end of the shorter.
    ASSERT_EQ(random_1.size(), 5u) << "four walkers and the shake";
    ASSERT_EQ(random_2.size(), 5u);
    const std::vector<stretch> fixed_1 = fixed_stretches(random_1, end_1 + HOLD_US);
    const std::vector<stretch> fixed_2 = fixed_stretches(random_2, end_2 + HOLD_US);

    scratch_folder dir;
    for (std::size_t k = 0; k < fixed_1.size(); ++k) {
        SCOPED_TRACE("stretch " + std::to_string(k));
        // A stretch may begin at a different moment under each seed, so only its length has to
        // agree. Each capture is then cut at its own seed's bounds.
        ASSERT_EQ(fixed_1[k].end_us - fixed_1[k].begin_us, fixed_2[k].end_us - fixed_2[k].begin_us);
        const std::string one = dir.path + "/one" + std::to_string(k), two = dir.path + "/two" + std::to_string(k);
        for (const auto &[seed, s, out] : {std::tuple{"1", fixed_1[k], one}, std::tuple{"2", fixed_2[k], two}}) {
            // Frames are numbered from --from, so files of the same name lie equally far into the
            // stretch in both captures and can be compared byte for byte.
            const run_result r = run_capture({"--seed", seed, "--frame-cost-us", FRAME_COST, "--fps", "4", "--from",
                                              seconds_arg(s.begin_us), "--to", seconds_arg(s.end_us), out});
            ASSERT_EQ(r.status, 0) << r.errors;
        }
        const std::vector<std::string> names = names_in(one);
        ASSERT_EQ(names, names_in(two));
        for (const std::string &name : names) {
            if (name == "sound.wav")
                continue;   // a sound begun in the stretch before may still ring into it
            ASSERT_EQ(file_bytes(one + "/" + name), file_bytes(two + "/" + name)) << name;
        }
    }
}

TEST(capture, the_middle_of_the_second_acts_white_flash_is_all_white)
{
    std::int64_t film_end = 0;
    const std::vector<stage_event> trace = trace_of(5, FRAME_COST_US, film_end);
    // The flash: a fade to white at speed 32, then its hold.
    auto fade = std::find_if(trace.begin(), trace.end(),
                             [](const stage_event &e) { return e.kind == stage_event_kind::fade && e.a == 32; });
    ASSERT_NE(fade, trace.end());
    // The search goes on from the fade, so it finds the first pause after the flash and not one
    // earlier in the film.
    auto hold = std::find_if(fade, trace.end(), [](const stage_event &e) { return e.kind == stage_event_kind::rest; });
    ASSERT_NE(hold, trace.end());
    // The pause is in milliseconds, so multiplying by 500 gives half of it in microseconds: a 200
    // ms hold puts the middle 100000 us after its start.
    const std::int64_t middle = hold->at_us + std::int64_t{hold->a} * 500;

    scratch_folder dir;
    const std::string out = dir.path + "/flash";
    // A window of 10000 us at 100 pictures a second holds exactly one instant, its start, so the
    // capture's only picture is frame_000000.png.
    const run_result r = run_capture({"--seed", "5", "--frame-cost-us", FRAME_COST, "--fps", "100", "--from",
                                      seconds_arg(middle), "--to", seconds_arg(middle + 10000), out});
    ASSERT_EQ(r.status, 0) << r.errors;
    const palette_picture p = read_png(out + "/frame_000000.png");
    ASSERT_EQ(p.pixels.size(), std::size_t{SCREEN_W_PX} * SCREEN_H_PX);
    ASSERT_EQ(p.palette.size(), 256u * 3);
    // Colours are compared and not indices, since several palette entries may be white. The
    // largest index reads bytes 765 to 767, which the size check above has shown to exist.
    for (unsigned char index : p.pixels)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(p.palette[index * 3u + static_cast<unsigned>(c)], 255);
}

TEST(capture, every_sound_cue_starts_in_the_track_at_its_moment)
{
    scratch_folder dir;
    const std::string out = dir.path + "/film.wav";
    const run_result r = run_capture({"--seed", "9", "--frame-cost-us", FRAME_COST, out});
    ASSERT_EQ(r.status, 0) << r.errors;
    const sound_track track = read_wav(out);
    ASSERT_EQ(track.rate, 44100);

    std::int64_t film_end = 0;
    // Called only for its side effect: cues_played() then holds the cues of seed 9. It has to come
    // before the next line.
    trace_of(9, FRAME_COST_US, film_end);
    const std::vector<timed_cue> cues = cues_played();
    ASSERT_GE(cues.size(), 20u);
    // Loudness of both channels over 10 ms before and after a frame.
    constexpr std::int64_t WINDOW = 441;
    // Gives the mean absolute sample over both channels, from a position in sound frames.
    // Positions before the track are skipped but still count in the divisor, so they act as
    // silence. The window's end must lie within the track.
    auto loudness = [&](std::int64_t from) {
        double sum = 0;
        for (std::int64_t i = std::max<std::int64_t>(from, 0) * 2; i < (from + WINDOW) * 2; ++i)
            sum += std::abs(static_cast<double>(track.samples[static_cast<std::size_t>(i)]));
        return sum / (2 * WINDOW);
    };
    std::int64_t previous_at = -1;
    for (const timed_cue &cue : cues) {
        // Only neighbours are compared, which is enough because cues of one instant stand next to
        // each other when the list is in order of time.
        if (cue.at_us == previous_at)
            continue;   // cues of one instant start one sound
        previous_at = cue.at_us;
        // Where the sample's own sound begins, at the library's step.
        const auto *data = static_cast<const unsigned char *>(cue.sample->data);
        const auto length = static_cast<std::int64_t>(cue.sample->len);
        // Skips the quiet start of an 8-bit sample, where 128 is silence and values from 125 to
        // 131 count as quiet. Other depths keep a lead of 0.
        std::int64_t lead = 0;
        if (cue.sample->bits == 8)
            while (lead < length && std::abs(data[lead] - 128) < 4)
                ++lead;
        const std::int64_t step = voice_step(cue.sample, cue.frequency);
        // The cue's time is rounded to the nearest sound frame, so 10000 us becomes 441. The lead
        // is divided by the step in 256ths of a sample and rounded up: 100 quiet samples at step
        // 128 last 200 frames.
        const std::int64_t onset = (cue.at_us * 44100 + 500000) / 1000000 + (lead * 256 + step - 1) / step;
        SCOPED_TRACE("cue at " + std::to_string(cue.at_us) + " us");
        // The factor asks for a clear rise over a sound still ringing, and the added 20 keeps a
        // tiny change out of silence from passing as an onset.
        EXPECT_LT(loudness(onset - WINDOW) * 1.5 + 20, loudness(onset));
        // 2205 frames are 50 ms, so this window ends 50 ms before the onset.
        EXPECT_LT(loudness(onset - WINDOW - 2205) * 1.5 + 20, loudness(onset)) << "louder than 50 ms before";
    }
}

TEST(capture, refusals_say_why_and_leave_nothing_behind)
{
    scratch_folder dir;
    scratch_folder no_tools;   // a PATH with no ffmpeg on it
    scratch_folder failing_tools;
    const std::string fake = failing_tools.path + "/ffmpeg";
    {
        std::FILE *f = std::fopen(fake.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("#!/bin/sh\necho 'ffmpeg: cannot encode' >&2\nexit 1\n", f);
        std::fclose(f);
        // Without the execute bit the search along PATH would pass over this file and could find
        // the real ffmpeg.
        chmod(fake.c_str(), 0755);
    }
    const std::string secret = "not-the-password-7731";
    struct refusal_case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string output;
        const char *said;
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const refusal_case cases[] = {
        {"no datafile", {"--data", dir.path + "/missing.varo"}, {}, dir.path + "/a.wav", "no film datafile"},
        {"wrong password", {}, {"VARO_DATAFILE_PASSWORD=" + secret}, dir.path + "/b.wav", "refused"},
        {"no such folder", {}, {}, dir.path + "/none/c.wav", "cannot write"},
        {"no ffmpeg", {}, {"PATH=" + no_tools.path}, dir.path + "/d.mp4", "package ffmpeg"},
        {"ffmpeg fails", {"--to", "1"}, {"PATH=" + failing_tools.path + ":" + path}, dir.path + "/e.mp4",
         "ffmpeg failed"},
        {"folder not empty", {"--to", "1"}, {}, dir.path + "/full", "already exists"},
    };
    // The file inside makes the folder non-empty, and its survival shows that a refusal does not
    // clear away what was there before.
    mkdir((dir.path + "/full").c_str(), 0755);
    std::FILE *keep = std::fopen((dir.path + "/full/keep").c_str(), "w");
    ASSERT_NE(keep, nullptr);
    std::fclose(keep);

    for (const refusal_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--seed", "1", c.output});
        const run_result r = run_capture(args, c.environment);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find(c.said), std::string::npos) << r.errors;
        // Checked in each case, though only the wrong-password one puts the secret in the
        // environment.
        EXPECT_EQ(r.errors.find(secret), std::string::npos) << "the password is never shown";
        // This one output exists before the run, so its absence cannot be expected; its contents
        // are checked after the loop.
        if (std::string(c.what) != "folder not empty") {
            EXPECT_FALSE(path_exists(c.output));
        }
    }
    // Listing the whole folder also catches temporary files under other names, which the check of
    // each output path would miss.
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"full"})) << "no partial file is left";
    EXPECT_EQ(names_in(dir.path + "/full"), (std::vector<std::string>{"keep"}));
}

TEST(capture, mp4_and_gif_excerpts_hold_what_they_should)
{
    scratch_folder dir;
    const std::string mp4 = dir.path + "/excerpt.mp4", gif = dir.path + "/excerpt.gif";
    for (const std::string &out : {mp4, gif}) {
        const run_result r = run_capture({"--seed", "1", "--from", "1", "--to", "2", "--scale", "0.5", out});
        ASSERT_EQ(r.status, 0) << r.errors;
    }
    // Asks for the streams in file order: picture, sound and captions. Half scale gives 320 by
    // 240, and the text stream has no size, hence its N/A fields.
    const std::string streams = output_of({"ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_name,width,height", "-of", "csv=p=0", mp4});
    EXPECT_EQ(streams, "h264,320,240\naac\nmov_text,N/A,N/A\n");
    // Players need not guess the colours: limited range, BT.601 matrix, sRGB transfer and primaries.
    EXPECT_EQ(probe(mp4, "stream=color_range,color_space,color_transfer,color_primaries", "v"),
              "tv,bt470bg,iec61966-2-1,bt709\n");
    EXPECT_EQ(probe(gif, "stream=codec_name,width,height"), "gif,320,240\n");
    // Its 50 pictures, a held one as one frame with its whole delay.
    EXPECT_EQ(probe(gif, "format=duration"), "1.000000\n");
}
