#include "sound_mix.h"

#include <sndfile.h>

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

// Adds one cue into `mix` (32-bit, interleaved), resampled with linear
// interpolation as the library's mixer does at its default quality.
void add_cue(std::vector<std::int32_t> &mix, const timed_cue &cue, std::int64_t start_us)
{
    const SAMPLE *s = cue.sample;
    if (!s || s->len == 0 || cue.frequency <= 0 || cue.volume <= 0)
        return;
    const int left = side_gain(cue.volume, 255 - cue.pan);
    const int right = side_gain(cue.volume, cue.pan);
    const std::int64_t frames = static_cast<std::int64_t>(mix.size() / 2);
    const std::int64_t first = nearest_frame(cue.at_us - start_us);
    // Source position of output frame `first + k` is k * step, where
    // step = sample rate * frequency / 1000 / MIX_RATE, kept as an exact fraction.
    const std::int64_t step_num = static_cast<std::int64_t>(s->freq) * cue.frequency;
    const std::int64_t step_den = std::int64_t{1000} * MIX_RATE;
    const std::int64_t len = static_cast<std::int64_t>(s->len);
    std::int64_t k = first < 0 ? -first : 0;
    for (; first + k < frames; ++k) {
        const std::int64_t num = k * step_num;
        const std::int64_t i = num / step_den;
        if (i >= len)
            break;
        const std::int64_t frac = ((num % step_den) << 16) / step_den;
        const std::size_t at = static_cast<std::size_t>(first + k) * 2;
        mix[at] += (interpolated(s, i, frac, 0) * left) >> 16;
        mix[at + 1] += (interpolated(s, i, frac, s->stereo ? 1 : 0) * right) >> 16;
    }
}

}  // namespace

std::int64_t track_frames(std::int64_t start_us, std::int64_t end_us)
{
    return ((end_us - start_us) * MIX_RATE + 999999) / 1000000;
}

std::vector<std::int16_t> mix_cues(const std::vector<timed_cue> &cues, std::int64_t start_us,
                                   std::int64_t end_us)
{
    std::vector<std::int32_t> mix(static_cast<std::size_t>(track_frames(start_us, end_us)) * 2, 0);
    for (const timed_cue &c : cues)
        add_cue(mix, c, start_us);
    std::vector<std::int16_t> track(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        track[i] = static_cast<std::int16_t>(std::clamp(mix[i], -32768, 32767));
    return track;
}

bool write_wav(const std::string &path, const std::vector<std::int16_t> &track, std::string &error)
{
    SF_INFO info{};
    info.samplerate = MIX_RATE;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const auto frames = static_cast<sf_count_t>(track.size() / 2);
    const bool all = sf_writef_short(f, track.data(), frames) == frames;
    const bool closed = sf_close(f) == 0;
    if (!all || !closed) {
        error = "cannot write all of " + path;
        return false;
    }
    return true;
}
