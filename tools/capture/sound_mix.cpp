#include "sound_mix.h"

#include <algorithm>

namespace {

// The library's mixer (volume per voice at its default) gives a voice
// volume v (0-255) and pan p (0 left - 255 right) the gains
//   left = v * (255 - p) * 257/256 / 65536,   right = v * p * 257/256 / 65536,
// in 16-bit fixed point: a linear pan, each side at half strength in the
// centre and at full strength when panned hard to one side. The same law
// here, with the same rounding.
int side_gain(int volume, int share)
{
    int g = volume * share;
    g += g >> 7;
    return std::clamp(g, 0, 65535);
}

// A sample point of one channel as a signed 16-bit value: 8-bit data is
// unsigned around 128, 16-bit data unsigned around 32768, stereo data
// interleaved (the library's own layout).
int point(const SAMPLE *s, std::int64_t i, int channel)
{
    const std::int64_t at = s->stereo ? i * 2 + channel : i;
    if (s->bits == 8)
        return (static_cast<const unsigned char *>(s->data)[at] - 128) * 256;
    return static_cast<const unsigned short *>(s->data)[at] - 32768;
}

int interpolated(const SAMPLE *s, std::int64_t i, std::int64_t frac16, int channel)
{
    const int a = point(s, i, channel);
    const int b = i + 1 < static_cast<std::int64_t>(s->len) ? point(s, i + 1, channel) : a;
    return a + static_cast<int>(((b - a) * frac16) >> 16);
}

std::int64_t nearest_frame(std::int64_t offset_us)
{
    // Floor division, so that cues before the start land on negative frames.
    const std::int64_t scaled = offset_us * MIX_RATE + 500000;
    return scaled >= 0 ? scaled / 1000000 : -((-scaled + 999999) / 1000000);
}

// Adds one cue into the pending frames, resampled with linear
// interpolation as the library's mixer does at its default quality.
void add_cue(sound_mixer &mixer, const timed_cue &cue)
{
    const SAMPLE *s = cue.sample;
    if (!s || s->len == 0 || cue.frequency <= 0 || cue.volume <= 0)
        return;
    const int left = side_gain(cue.volume, 255 - cue.pan);
    const int right = side_gain(cue.volume, cue.pan);
    // Source position of track frame `first + k` is k * step, where
    // step = sample rate * frequency / 1000 / MIX_RATE, kept as an exact fraction.
    const std::int64_t first = nearest_frame(cue.at_us - mixer.start_us);
    const std::int64_t step_num = static_cast<std::int64_t>(s->freq) * cue.frequency;
    const std::int64_t step_den = std::int64_t{1000} * MIX_RATE;
    const std::int64_t len = static_cast<std::int64_t>(s->len);
    // Frames already taken are final: a cue never reaches back into them.
    std::int64_t k = std::max<std::int64_t>(0, mixer.taken - first);
    const std::int64_t end = first + (len * step_den + step_num - 1) / step_num;
    const auto needed = static_cast<std::size_t>(std::max<std::int64_t>(0, end - mixer.taken)) * 2;
    if (mixer.pending.size() < needed)
        mixer.pending.resize(needed, 0);
    for (;; ++k) {
        const std::int64_t num = k * step_num;
        const std::int64_t i = num / step_den;
        if (i >= len)
            break;
        const std::int64_t frac = ((num % step_den) << 16) / step_den;
        const std::size_t at = static_cast<std::size_t>(first + k - mixer.taken) * 2;
        mixer.pending[at] += (interpolated(s, i, frac, 0) * left) >> 16;
        mixer.pending[at + 1] += (interpolated(s, i, frac, s->stereo ? 1 : 0) * right) >> 16;
    }
}

}  // namespace

std::int64_t track_frames(std::int64_t start_us, std::int64_t end_us)
{
    return ((end_us - start_us) * MIX_RATE + 999999) / 1000000;
}

void begin_mix(sound_mixer &mixer, std::int64_t start_us)
{
    mixer.start_us = start_us;
    mixer.taken = 0;
    mixer.pending.clear();
}

void add_to_mix(sound_mixer &mixer, const timed_cue &cue)
{
    add_cue(mixer, cue);
}

std::vector<std::int16_t> take_mix(sound_mixer &mixer, std::int64_t up_to)
{
    const std::int64_t frames = std::max<std::int64_t>(0, up_to - mixer.taken);
    const auto samples = static_cast<std::size_t>(frames) * 2;
    if (mixer.pending.size() < samples)
        mixer.pending.resize(samples, 0);
    std::vector<std::int16_t> track(samples);
    for (std::size_t i = 0; i < samples; ++i)
        track[i] = static_cast<std::int16_t>(std::clamp(mixer.pending[i], -32768, 32767));
    mixer.pending.erase(mixer.pending.begin(), mixer.pending.begin() + static_cast<std::ptrdiff_t>(samples));
    mixer.taken += frames;
    return track;
}

std::int64_t first_frame_reachable_from(const sound_mixer &mixer, std::int64_t at_us)
{
    return nearest_frame(at_us - mixer.start_us);
}

std::vector<std::int16_t> mix_cues(const std::vector<timed_cue> &cues, std::int64_t start_us,
                                   std::int64_t end_us)
{
    sound_mixer mixer;
    begin_mix(mixer, start_us);
    for (const timed_cue &c : cues)
        add_to_mix(mixer, c);
    return take_mix(mixer, track_frames(start_us, end_us));
}
