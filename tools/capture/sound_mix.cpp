#include "sound_mix.h"

#include <algorithm>
#include <limits>

namespace {

std::int64_t nearest_frame(std::int64_t offset_us)
{
    // Floor division, so that cues before the start land on negative frames.
    const std::int64_t scaled = offset_us * MIX_RATE + 500000;
    return scaled >= 0 ? scaled / 1000000 : -((-scaled + 999999) / 1000000);
}

}  // namespace

// Adds one cue into the pending frames, exactly as the library's mixer
// plays it.
void add_to_mix(sound_mixer &mixer, const timed_cue &cue)
{
    const SAMPLE *s = cue.sample;
    if (!s || s->len == 0 || cue.frequency <= 0 || cue.volume <= 0)
        return;
    // A voice too slow for the library to move holds its first point for
    // ever: a level, not a sound, and it would need a track without end.
    const std::int64_t length = voice_frames(s, cue.frequency);
    if (length == std::numeric_limits<std::int64_t>::max())
        return;
    const std::int64_t first = nearest_frame(cue.at_us - mixer.start_us);
    // Frames already taken are final: a cue never reaches back into them.
    const std::int64_t from = std::max<std::int64_t>(0, mixer.taken - first);
    const std::int64_t end = first + length;
    if (end <= mixer.taken)
        return;
    const auto needed = static_cast<std::size_t>(end - mixer.taken) * 2;
    if (mixer.pending.size() < needed)
        mixer.pending.resize(needed, 0);
    std::int32_t *out = mixer.pending.data() + (first + from - mixer.taken) * 2;
    mix_voice(s, cue.volume, cue.pan, cue.frequency, from, length - from, out);
}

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

std::vector<std::int16_t> take_mix(sound_mixer &mixer, std::int64_t up_to)
{
    const std::int64_t frames = std::max<std::int64_t>(0, up_to - mixer.taken);
    const auto samples = static_cast<std::size_t>(frames) * 2;
    if (mixer.pending.size() < samples)
        mixer.pending.resize(samples, 0);
    std::vector<std::int16_t> track(samples);
    for (std::size_t i = 0; i < samples; ++i)
        track[i] = output_sample(mixer.pending[i]);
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
