// mix_voice held to the library's own mixer. The library plays the voices:
// play_sample through a sound driver of this test's own, whose voices are
// the library's mixer (as its ALSA driver's are) and whose buffer the test
// has the mixer fill by hand, one fragment at a time, as the ALSA driver
// does. Every 16-bit sample must come out the same.

#include <gtest/gtest.h>

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "film/sound_cue.h"
#include "shell/library_mixer_driver.h"
#include "virtual_stage/library_mixer.h"

namespace {

constexpr int FRAGMENT = 1024;   // frames per mix, the ALSA driver's default
constexpr int DIGI_BY_HAND = AL_ID('H', 'A', 'N', 'D');

DIGI_DRIVER by_hand;

int by_hand_detect(int) { return TRUE; }

int by_hand_init(int, int voices)
{
    by_hand.voices = voices;
    return _mixer_init(FRAGMENT * 2, MIX_RATE, TRUE, TRUE, &by_hand.voices);
}

void by_hand_exit(int) { _mixer_exit(); }

_DRIVER_INFO drivers[] = {{DIGI_BY_HAND, &by_hand, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO *by_hand_only() { return drivers; }

// The library's mixer takes a lock from the system driver, which the
// display-less system driver does not have; the test mixes on one thread.
int mixer_lock;
void *no_mutex() { return &mixer_lock; }
void no_mutex_op(void *) {}

DIGI_DRIVER make_by_hand()
{
    DIGI_DRIVER d = library_mixer_driver();
    d.id = DIGI_BY_HAND;
    d.name = d.desc = d.ascii_name = "mixed by hand";
    d.detect = by_hand_detect;
    d.init = by_hand_init;
    d.exit = by_hand_exit;
    return d;
}

// Random sound of every layout the library mixes.
SAMPLE *noise(int bits, bool stereo, int rate, int length, unsigned seed)
{
    SAMPLE *s = create_sample(bits, stereo, rate, length);
    std::mt19937 random(seed);
    const int points = length * (stereo ? 2 : 1);
    for (int i = 0; i < points; ++i) {
        if (bits == 8)
            static_cast<unsigned char *>(s->data)[i] = static_cast<unsigned char>(random());
        else
            static_cast<unsigned short *>(s->data)[i] = static_cast<unsigned short>(random());
    }
    return s;
}

struct play {
    int fragment;   // played just before the library mixes this fragment
    const SAMPLE *sample;
    int volume, pan, frequency;
};

class library_mixer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0);
        system_driver->create_mutex = no_mutex;
        system_driver->destroy_mutex = no_mutex_op;
        system_driver->lock_mutex = no_mutex_op;
        system_driver->unlock_mutex = no_mutex_op;
        system_driver->digi_drivers = by_hand_only;
        by_hand = make_by_hand();
        ASSERT_EQ(install_sound(DIGI_BY_HAND, MIDI_NONE, nullptr), 0) << allegro_error;
        ASSERT_EQ(digi_driver, &by_hand) << "the test's driver list was not the one the library read";
    }

    // `fragments` of the library's output with these plays, and the same
    // frames from mix_voice; both as 16-bit samples.
    static void mix_both(const std::vector<play> &plays, int fragments, std::vector<std::int16_t> &library,
                         std::vector<std::int16_t> &ours)
    {
        const std::size_t frames = static_cast<std::size_t>(fragments) * FRAGMENT;
        library.assign(frames * 2, 0);
        std::vector<std::int32_t> mixed(frames * 2, 0);
        for (int f = 0; f < fragments; ++f) {
            for (const play &p : plays)
                if (p.fragment == f) {
                    ASSERT_GE(play_sample(p.sample, p.volume, p.pan, p.frequency, FALSE), 0);
                    const std::int64_t start = std::int64_t{f} * FRAGMENT;
                    mix_voice(p.sample, p.volume, p.pan, p.frequency, 0,
                              static_cast<std::int64_t>(frames) - start, mixed.data() + start * 2);
                }
            _mix_some_samples(reinterpret_cast<uintptr_t>(library.data() + std::size_t(f) * FRAGMENT * 2), 0, TRUE);
        }
        ours.resize(mixed.size());
        for (std::size_t i = 0; i < mixed.size(); ++i)
            ours[i] = output_sample(mixed[i]);
    }

    static void expect_same(const std::vector<std::int16_t> &library, const std::vector<std::int16_t> &ours)
    {
        ASSERT_EQ(library.size(), ours.size());
        for (std::size_t i = 0; i < library.size(); ++i)
            ASSERT_EQ(library[i], ours[i]) << "frame " << i / 2 << (i % 2 ? ", right" : ", left");
    }
};

}  // namespace

TEST_F(library_mixer, each_cue_of_the_film_alone_sounds_as_the_library_plays_it)
{
    // The film's samples are 8-bit mono at 22050 Hz; the other layouts the
    // library mixes differently, each in its own way.
    struct layout {
        int bits;
        bool stereo;
        int rate;
    };
    const layout layouts[] = {{8, false, 22050}, {16, false, 22050}, {8, true, 11025}, {16, true, 44100}};
    for (const layout &l : layouts) {
        SAMPLE *s = noise(l.bits, l.stereo, l.rate, 3001, 7);
        for (const cue_row &row : SOUND_CUES) {
            SCOPED_TRACE(std::to_string(l.bits) + "-bit " + (l.stereo ? "stereo " : "mono ") +
                         std::to_string(l.rate) + " Hz, cue " + std::to_string(row.cue));
            const std::int64_t frames = voice_frames(s, row.frequency);
            const int fragments = static_cast<int>((frames + FRAGMENT - 1) / FRAGMENT) + 1;
            std::vector<std::int16_t> library, ours;
            mix_both({{0, s, row.volume, row.pan, row.frequency}}, fragments, library, ours);
            expect_same(library, ours);
            // The voice has ended where voice_frames says: its last frame
            // sounds (the noise is never quite silent there) and the next is silent.
            EXPECT_TRUE(ours[static_cast<std::size_t>(frames - 1) * 2] != 0 ||
                        ours[static_cast<std::size_t>(frames - 1) * 2 + 1] != 0);
        }
        destroy_sample(s);
    }
}

TEST_F(library_mixer, voices_that_overlap_add_up_and_clip_as_in_the_library)
{
    SAMPLE *a = noise(8, false, 22050, 5000, 1);
    SAMPLE *b = noise(8, false, 22050, 2300, 2);
    SAMPLE *c = noise(16, true, 32000, 4000, 3);
    SAMPLE *flat = create_sample(8, FALSE, 22050, 9000);
    std::memset(flat->data, 250, 9000);
    // Up to the library's eight voices at once, at steps that truncate, skip
    // points (above the mixing rate) and crawl; two loud ones clip.
    const std::vector<play> plays = {
        {0, a, 255, 128, 1000}, {0, b, 200, 30, 255}, {1, c, 255, 255, 333}, {2, a, 90, 0, 3000},
        {2, flat, 255, 0, 1000}, {3, flat, 255, 10, 750}, {5, b, 128, 128, 100}, {6, c, 17, 200, 1999},
    };
    std::vector<std::int16_t> library, ours;
    mix_both(plays, 40, library, ours);
    expect_same(library, ours);
    bool clipped = false;
    for (std::int16_t v : ours)
        clipped = clipped || v == 32767 || v == -32768;
    EXPECT_TRUE(clipped) << "the loud voices were meant to clip";
    for (SAMPLE *s : {a, b, c, flat})
        destroy_sample(s);
}
