// The sound track's mixer on a tiny fixture: one flat 100 ms sample, so
// every output frame shows the gain and the length directly.

#include <gtest/gtest.h>

#include <allegro.h>

#include <algorithm>
#include <cstring>

#include "capture/sound_mix.h"

namespace {

constexpr int SAMPLE_RATE = 22050;
constexpr int SAMPLE_LENGTH = 2205;   // 100 ms
constexpr int FULL = 127 * 256;      // the flat sample's level as a 16-bit value

struct flat_sample {
    SAMPLE *s = create_sample(8, FALSE, SAMPLE_RATE, SAMPLE_LENGTH);
    flat_sample() { std::memset(s->data, 255, SAMPLE_LENGTH); }
    ~flat_sample() { destroy_sample(s); }
};

// Frames of `track` (interleaved) in which a channel is not silent.
int sounding_frames(const std::vector<std::int16_t> &track, int channel)
{
    int n = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < track.size(); i += 2)
        n += track[i] != 0;
    return n;
}

int peak(const std::vector<std::int16_t> &track, int channel)
{
    int p = 0;
    for (std::size_t i = static_cast<std::size_t>(channel); i < track.size(); i += 2)
        p = std::max(p, std::abs(static_cast<int>(track[i])));
    return p;
}

}  // namespace

TEST(sound_mix, volume_pan_and_frequency_as_the_library_mixes_them)
{
    flat_sample sample;
    struct mix_case {
        int volume, pan, frequency;
        int frames;            // 100 ms at the rate played, never looped
        double left, right;    // share of full level on each side
    };
    const mix_case cases[] = {
        {255, 0, 1000, 4410, 1.0, 0.0},            // hard left
        {255, 255, 1000, 4410, 0.0, 1.0},          // hard right
        {255, 128, 1000, 4410, 127 / 255.0, 128 / 255.0},   // centre: half on each side
        {128, 0, 1000, 4410, 128 / 255.0, 0.0},
        {255, 0, 500, 8820, 1.0, 0.0},             // half speed: twice as long
        {255, 0, 2000, 2205, 1.0, 0.0},
        // A tenth: the library steps 12/256 of a point a frame, not 12.8, so
        // the sample lasts 2205 * 256 / 12 frames instead of 44100.
        {200, 128, 100, 47040, 200 * 127 / 65025.0, 200 * 128 / 65025.0},
    };
    for (const mix_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + " " + std::to_string(c.pan) + " " + std::to_string(c.frequency));
        const std::vector<timed_cue> cues = {{0, sample.s, c.volume, c.pan, c.frequency}};
        const std::vector<std::int16_t> track = mix_cues(cues, 0, 2000000);
        ASSERT_EQ(track.size(), 2u * 88200);
        EXPECT_NEAR(sounding_frames(track, c.left > 0 ? 0 : 1), c.frames, 1);
        EXPECT_NEAR(peak(track, 0), c.left * FULL, FULL * 0.005 + 1);
        EXPECT_NEAR(peak(track, 1), c.right * FULL, FULL * 0.005 + 1);
    }
}

TEST(sound_mix, cues_start_at_their_moment_add_up_and_clip)
{
    flat_sample sample;
    // Two hard-left cues 50 ms apart overlap for 50 ms, where they clip.
    const std::vector<timed_cue> cues = {{10000, sample.s, 255, 0, 1000}, {60000, sample.s, 255, 0, 1000}};
    const std::vector<std::int16_t> track = mix_cues(cues, 0, 300000);
    auto left = [&](int frame) { return static_cast<int>(track[static_cast<std::size_t>(frame) * 2]); };
    EXPECT_EQ(left(440), 0) << "nothing before the first cue (frame 441)";
    EXPECT_NEAR(left(441), FULL, FULL * 0.005);
    EXPECT_EQ(left(3000), 32767) << "the overlap clips instead of wrapping";
    EXPECT_NEAR(left(6000), FULL, FULL * 0.005) << "the first has ended, the second goes on";
    EXPECT_EQ(left(2646 + 4410), 0);

    // A window that starts inside a cue hears the rest of it.
    const std::vector<std::int16_t> late = mix_cues({cues[0]}, 60000, 300000);
    EXPECT_EQ(sounding_frames(late, 0), 4410 - 2205);
}

TEST(sound_mix, the_track_taken_in_pieces_as_cues_come_is_the_whole_mix)
{
    // Cues as a showing gives them: one before the window that rings into
    // it, two that overlap and clip, one after a long quiet stretch.
    flat_sample sample;
    const std::vector<timed_cue> cues = {{20000, sample.s, 255, 0, 1000},
                                         {130000, sample.s, 200, 128, 1500},
                                         {150000, sample.s, 255, 255, 700},
                                         {900000, sample.s, 90, 40, 1000}};
    const std::int64_t start = 60000, end = 1200000;
    const std::vector<std::int16_t> whole = mix_cues(cues, start, end);
    for (std::int64_t piece : {1, 441, 4410, 100000}) {
        SCOPED_TRACE(piece);
        sound_mixer mixer;
        begin_mix(mixer, start);
        std::vector<std::int16_t> pieces;
        std::size_t next_cue = 0;
        for (std::int64_t frame = 0; frame < track_frames(start, end); frame += piece) {
            // Each cue joins before the first piece that it can reach.
            const std::int64_t until = std::min(frame + piece, track_frames(start, end));
            while (next_cue < cues.size() &&
                   first_frame_reachable_from(mixer, cues[next_cue].at_us) < until)
                add_to_mix(mixer, cues[next_cue++]);
            const std::vector<std::int16_t> taken = take_mix(mixer, until);
            pieces.insert(pieces.end(), taken.begin(), taken.end());
        }
        EXPECT_EQ(pieces, whole);
    }
}
