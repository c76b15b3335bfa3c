#include "library_mixer.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int FIX_SHIFT = 8;   // the mixer's position: sample point << 8, plus a fraction
constexpr std::int64_t FIX_ONE = std::int64_t{1} << FIX_SHIFT;

// One side's gain for volume v and that side's share of the pan (255 - pan
// on the left, pan on the right): v * share, stretched by 1 + 1/128 so that
// 255 * 255 comes near 65535, in 16-bit fixed point. At the default volume
// per voice the library doubles it and halves it again, which changes nothing.
int side_gain(int volume, int share)
{
    int g = volume * share;
    g += g >> 7;
    return std::clamp(g, 0, 65535);
}

// A sample point of one channel at the mixer's 24-bit scale: 8-bit data is
// unsigned around 128, 16-bit data unsigned around 32768, stereo data
// interleaved.
std::int64_t point(const SAMPLE *s, std::int64_t i, int channel)
{
    const std::int64_t at = s->stereo ? i * 2 + channel : i;
    if (s->bits == 8)
        return (std::int64_t{static_cast<const unsigned char *>(s->data)[at]} << 16) - 0x800000;
    return (std::int64_t{static_cast<const unsigned short *>(s->data)[at]} << 8) - 0x800000;
}

// The point between i and i + 1 at `fraction` / 256, as the interpolating
// mixer takes it: on the last stretch of a non-looping sample it leans
// towards silence, not towards a point past the end.
std::int64_t between(const SAMPLE *s, std::int64_t position, int channel)
{
    const std::int64_t i = position >> FIX_SHIFT;
    const std::int64_t fraction = position & (FIX_ONE - 1);
    const std::int64_t a = point(s, i, channel);
    const std::int64_t b =
        position >= static_cast<std::int64_t>(s->len) * FIX_ONE - FIX_ONE ? 0 : point(s, i + 1, channel);
    return (b * fraction + a * (FIX_ONE - fraction)) >> FIX_SHIFT;
}

// A 24-bit point times a 16-bit gain, kept at 24 bits (the library's MULSC).
std::int32_t scaled(std::int64_t v, int gain)
{
    return static_cast<std::int32_t>((v * gain) >> 16);
}

}  // namespace

int voice_step(const SAMPLE *sample, int frequency)
{
    // play_sample's pitch in whole hertz, then the mixer's step from it.
    const int hertz = frequency == 1000 ? sample->freq : sample->freq * frequency / 1000;
    return static_cast<int>((std::int64_t{hertz} << FIX_SHIFT) / MIX_RATE);
}

std::int64_t voice_frames(const SAMPLE *sample, int frequency)
{
    const std::int64_t step = voice_step(sample, frequency);
    if (step <= 0)
        return std::numeric_limits<std::int64_t>::max();
    // The voice stops once its position, moved after each frame, reaches the end.
    const std::int64_t end = static_cast<std::int64_t>(sample->len) * FIX_ONE;
    return (end + step - 1) / step;
}

void mix_voice(const SAMPLE *sample, int volume, int pan, int frequency,
               std::int64_t from, std::int64_t count, std::int32_t *out)
{
    if (sample->len == 0)
        return;
    const std::int64_t step = voice_step(sample, frequency);
    const std::int64_t last = std::min(from + count, voice_frames(sample, frequency));
    const int left = side_gain(volume, 255 - pan);
    const int right = side_gain(volume, pan);
    const int right_channel = sample->stereo ? 1 : 0;
    for (std::int64_t k = std::max<std::int64_t>(from, 0); k < last; ++k) {
        const std::int64_t position = k * step;
        std::int32_t *frame = out + (k - from) * 2;
        frame[0] += scaled(between(sample, position, 0), left);
        frame[1] += scaled(between(sample, position, right_channel), right);
    }
}

std::int16_t output_sample(std::int32_t mixed)
{
    const std::int32_t clipped = std::clamp(mixed, -0x800000, 0x7FFFFF);
    return static_cast<std::int16_t>(clipped >> FIX_SHIFT);
}
