// The film's eight sounds, mixed from a table of voices. Every voice is a
// tone or a filtered noise that glides in pitch and dies away; a voice
// with a pulse starts over at every pulse (hops, rattles).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "film_art.h"

namespace {

constexpr int RATE = 22050;
constexpr double PEAK = 110.0;   // loudest point of every sound, of 127

enum class wave { sine, triangle, square, noise };

struct voice {
    int sample;       // datafile position
    double start;     // seconds
    double length;    // seconds
    double from_hz;   // pitch (for noise: the low-pass corner) at the start...
    double to_hz;     // ...and at the end, of the voice or of each pulse
    wave shape;
    double level;
    double decay;     // per second; 0 holds the level
    double vibrato;   // Hz of a 3 % pitch wobble; 0 for none
    double pulse;     // seconds between restarts; 0 for one long note
};

// Lengths are at the recorded rate; the film plays some slower or faster:
// 5 at a tenth (under the crossing) and at half, 6 at a quarter in the
// opening, 2 at double, 7 at three quarters.
const voice voices[] = {
    // 0: the pin is stamped: a soft thump with a click and a little chime.
    {0, 0.00, 0.20, 190, 55, wave::sine, 1.0, 14, 0, 0},
    {0, 0.00, 0.025, 4000, 4000, wave::noise, 0.6, 40, 0, 0},
    {0, 0.03, 0.40, 1568, 1568, wave::sine, 0.28, 8, 0, 0},
    {0, 0.03, 0.40, 2093, 2093, wave::sine, 0.18, 9, 0, 0},
    // 1: Sil glides in: a slide whistle going up.
    {1, 0.00, 0.60, 330, 990, wave::sine, 1.0, 1.2, 6, 0},
    {1, 0.00, 0.60, 660, 1980, wave::triangle, 0.15, 1.2, 6, 0},
    // 2: Pip hops: four springy bounces.
    {2, 0.00, 0.60, 240, 620, wave::triangle, 1.0, 9, 0, 0.15},
    {2, 0.00, 0.60, 480, 1240, wave::sine, 0.25, 12, 0, 0.15},
    // 3: "uh-oh", before something comes apart.
    {3, 0.00, 0.22, 392, 400, wave::triangle, 1.0, 2, 0, 0},
    {3, 0.00, 0.22, 784, 800, wave::sine, 0.2, 2, 0, 0},
    {3, 0.28, 0.55, 311, 290, wave::triangle, 1.0, 2.5, 5, 0},
    {3, 0.28, 0.55, 622, 580, wave::sine, 0.2, 2.5, 5, 0},
    // 4: the opening fanfare: an arpeggio up to a held chord.
    {4, 0.00, 0.16, 523, 523, wave::square, 0.25, 2, 0, 0},
    {4, 0.00, 0.16, 523, 523, wave::triangle, 0.8, 2, 0, 0},
    {4, 0.16, 0.16, 659, 659, wave::square, 0.25, 2, 0, 0},
    {4, 0.16, 0.16, 659, 659, wave::triangle, 0.8, 2, 0, 0},
    {4, 0.32, 0.16, 784, 784, wave::square, 0.25, 2, 0, 0},
    {4, 0.32, 0.16, 784, 784, wave::triangle, 0.8, 2, 0, 0},
    {4, 0.48, 1.80, 1047, 1047, wave::square, 0.2, 1.4, 5, 0},
    {4, 0.48, 1.80, 1047, 1047, wave::triangle, 0.7, 1.4, 5, 0},
    {4, 0.48, 1.80, 523, 523, wave::triangle, 0.45, 1.2, 0, 0},
    {4, 0.48, 1.80, 659, 659, wave::triangle, 0.4, 1.2, 0, 0},
    {4, 0.48, 1.80, 784, 784, wave::triangle, 0.4, 1.2, 0, 0},
    // 5: a whoosh, falling; a long low rumble at a tenth of its rate.
    {5, 0.00, 0.16, 5000, 700, wave::noise, 1.0, 6, 0, 0},
    {5, 0.00, 0.16, 900, 300, wave::sine, 0.35, 6, 0, 0},
    // 6: a bell; at a quarter of its rate, a gong.
    {6, 0.00, 1.00, 880, 880, wave::sine, 1.0, 4, 0, 0},
    {6, 0.00, 1.00, 2429, 2429, wave::sine, 0.45, 7, 0, 0},
    {6, 0.00, 1.00, 4752, 4752, wave::sine, 0.2, 11, 0, 0},
    {6, 0.00, 1.00, 440, 440, wave::sine, 0.3, 2.5, 0, 0},
    // 7: a tin rattle.
    {7, 0.00, 0.50, 3000, 3000, wave::noise, 1.0, 45, 0, 0.035},
    {7, 0.00, 0.50, 640, 600, wave::square, 0.25, 35, 0, 0.035},
    {7, 0.00, 0.50, 1210, 1180, wave::sine, 0.25, 25, 0, 0.035},
};

struct noise_source {
    std::uint32_t state = 0x2545F491u;
    double low = 0;
    double next(double corner_hz)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const double white = (state & 0xFFFF) / 32767.5 - 1.0;
        low += (1.0 - std::exp(-2 * M_PI * corner_hz / RATE)) * (white - low);
        return low * 2.0;
    }
};

double oscillator(wave shape, double phase)
{
    const double f = phase - std::floor(phase);
    switch (shape) {
    case wave::sine: return std::sin(2 * M_PI * f);
    case wave::triangle: return f < 0.5 ? 4 * f - 1 : 3 - 4 * f;
    case wave::square: return f < 0.5 ? 1.0 : -1.0;
    case wave::noise: break;
    }
    return 0;
}

void mix_voice(const voice &v, std::vector<double> &out)
{
    const int first = static_cast<int>(v.start * RATE);
    const int count = static_cast<int>(v.length * RATE);
    const double span = v.pulse > 0 ? v.pulse : v.length;
    noise_source noise;
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / RATE;
        const double local = v.pulse > 0 ? std::fmod(t, v.pulse) : t;
        double hz = v.from_hz * std::pow(v.to_hz / v.from_hz, local / span);
        if (v.vibrato > 0)
            hz *= 1.0 + 0.03 * std::sin(2 * M_PI * v.vibrato * t);
        phase += hz / RATE;
        // 4 ms in, exponential decay, 10 ms out: no clicks at the edges.
        double envelope = std::min(1.0, local / 0.004) * std::exp(-v.decay * local);
        envelope *= std::min(1.0, (v.length - t) / 0.010);
        const double s = v.shape == wave::noise ? noise.next(hz) : oscillator(v.shape, phase);
        out[first + i] += v.level * envelope * s;
    }
}

}  // namespace

SAMPLE *synthesize_sample(int position)
{
    double seconds = 0;
    for (const voice &v : voices)
        if (v.sample == position)
            seconds = std::max(seconds, v.start + v.length);
    std::vector<double> mix(static_cast<std::size_t>(seconds * RATE) + 1, 0.0);
    for (const voice &v : voices)
        if (v.sample == position)
            mix_voice(v, mix);
    double loudest = 1e-9;
    for (double s : mix)
        loudest = std::max(loudest, std::fabs(s));

    SAMPLE *sound = create_sample(8, FALSE, RATE, static_cast<int>(mix.size()));
    auto *data = static_cast<unsigned char *>(sound->data);
    for (std::size_t i = 0; i < mix.size(); ++i)
        data[i] = static_cast<unsigned char>(128 + std::lround(mix[i] * PEAK / loudest));
    return sound;
}
