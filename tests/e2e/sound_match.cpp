// varo-sound-match DATAFILE RECORDING: finds each sound cue of the film in
// a recording of a real showing, sample for sample.
//
// RECORDING is 16-bit signed little-endian stereo at 44100 Hz. The film's
// cues come from playing it on the virtual stage; a real showing makes the
// same cues in the same order. Standard input holds one line a cue, in that
// order: "<lo> <hi> <together>", the recording frames between which the
// cue's first frame is looked for, and 1 when the player gave it together
// with the cue before (0 otherwise). Each cue, as the library's mixer plays it, is placed
// where it fits the recording best and taken out of it, one after another.
// What is left is then counted against every placed cue mixed together as
// the mixer mixes them: it adds the voices up first and clips the sum once,
// so where overlapping cues together pass full scale the device gets the
// clipped sum, not the sum of each cue clipped on its own. Whether a sum
// clips at all depends on how the two cues fall against each other, which
// moves from showing to showing.
//
// Standard output: one line a cue, "<frame> <left dB> <frames>": where it
// starts in the recording, its length, and how much of the recording is
// left over the cue's span
// once every cue is taken out, against the cue's own energy (a cue heard
// whole and at the library's pitch leaves nothing). Then "rest <frames>
// <peak>...": the largest sample left in each stretch of that many frames,
// where a click, a gap or a sound heard twice would show. Last
// "silence <runs> <own> <holes>": the runs of exact digital silence (both
// channels 0, 1 to 100 ms long, sound on both sides) in the recording from
// the first cue to the end of the last, as many in the cues as mixed over
// the same stretch, and the recording's runs that none of those accounts
// for: where the device played nothing although there was sound to play.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <algorithm>
#include <vector>

#include <allegro.h>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/sound_cue.h"
#include "virtual_stage/library_mixer.h"
#include "virtual_stage/virtual_stage.h"

namespace {

// Interleaved left/right.
using sound = std::vector<std::int32_t>;

std::vector<cue_row> cues;

void note_event(const stage_event &e)
{
    if (e.kind == stage_event_kind::cue)
        cues.push_back(SOUND_CUES[e.a]);
}

// The cue at the mixer's scale, before it is added to anything.
sound mix_of(const cue_row &c)
{
    const SAMPLE *s = film_sample_at(c.sample);
    const std::int64_t frames = voice_frames(s, c.frequency);
    sound mixed(static_cast<std::size_t>(frames) * 2, 0);
    mix_voice(s, c.volume, c.pan, c.frequency, 0, frames, mixed.data());
    return mixed;
}

// The cue as the device gets it when it plays alone.
sound model_of(const sound &mix)
{
    sound heard(mix);
    for (std::int32_t &v : heard)
        v = output_sample(v);
    return heard;
}

bool read_recording(const char *path, sound &out)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, f) == 2)
        out.push_back(static_cast<std::int16_t>(pair[0] | (pair[1] << 8)));
    std::fclose(f);
    out.resize(out.size() / 2 * 2);
    return true;
}

// 10 ms: the stretches of the recording whose leftovers are told apart.
constexpr std::int64_t REST_BLOCK = 441;

// Two of the library's default fragments: how far apart cues given together
// can start when the mixer runs between them.
constexpr std::int64_t NEAR = 2048;

// Squared difference between the recording from `at` and the cue's first
// `frames` frames, given up once it passes `bound`.
double misfit(const sound &rest, std::int64_t at, const sound &model, std::int64_t frames, double bound)
{
    double sum = 0;
    const std::int32_t *r = rest.data() + at * 2;
    for (std::int64_t i = 0; i < frames * 2; ++i) {
        const double d = r[i] - model[static_cast<std::size_t>(i)];
        sum += d * d;
        if (sum > bound)
            break;
    }
    return sum;
}

// Where the cue's start fits the recording best, within [lo, hi].
std::int64_t best_place(const sound &rest, const sound &model, std::int64_t lo, std::int64_t hi)
{
    // A tenth of a second tells one place from another; the whole cue
    // would only cost time.
    const std::int64_t total = static_cast<std::int64_t>(rest.size() / 2);
    const std::int64_t frames = std::min<std::int64_t>(static_cast<std::int64_t>(model.size() / 2), 4410);
    lo = std::max<std::int64_t>(lo, 0);
    hi = std::min(hi, total - frames);
    std::int64_t best = lo;
    double least = std::numeric_limits<double>::infinity();
    for (std::int64_t at = lo; at <= hi; ++at) {
        const double m = misfit(rest, at, model, frames, least);
        if (m < least) {
            least = m;
            best = at;
        }
    }
    return best;
}

// Adds `model` times `sign` into `into` from frame `at`, as far as `into` goes.
void add(sound &into, const sound &model, std::int64_t at, int sign)
{
    const auto total = static_cast<std::int64_t>(into.size() / 2);
    const std::int64_t frames = std::min(static_cast<std::int64_t>(model.size() / 2), total - at);
    for (std::int64_t i = 0; i < frames * 2; ++i)
        into[static_cast<std::size_t>(at * 2 + i)] += sign * model[static_cast<std::size_t>(i)];
}

// Every cue at its place, mixed as the library mixes them: summed at the
// mixer's scale, then clipped and brought to 16 bits once.
sound heard_together(std::size_t length, const std::vector<sound> &mixes, const std::vector<std::int64_t> &starts)
{
    sound together(length, 0);
    for (std::size_t k = 0; k < mixes.size(); ++k)
        add(together, mixes[k], starts[k], +1);
    for (std::int32_t &v : together)
        v = output_sample(v);
    return together;
}

// A dropout is at least this long (1 ms) and at most 100 ms: a longer
// stretch of silence is a pause of the film's own.
constexpr std::int64_t SHORTEST_RUN = 44;
constexpr std::int64_t LONGEST_RUN = 4410;
// A run of the recording is the cues' own when it lies this close (3 ms) to one of theirs.
constexpr std::int64_t SAME_RUN = 132;

struct span {
    std::int64_t from, to;   // frames, `to` past the end
};

std::vector<span> silent_runs(const sound &s, std::int64_t from, std::int64_t to)
{
    std::vector<span> runs;
    to = std::min<std::int64_t>(to, static_cast<std::int64_t>(s.size() / 2));
    std::int64_t start = -1;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < to; ++i) {
        const bool silent = s[static_cast<std::size_t>(2 * i)] == 0 && s[static_cast<std::size_t>(2 * i + 1)] == 0;
        if (silent && start < 0)
            start = i;
        if (!silent && start >= 0) {
            if (start > from && i - start >= SHORTEST_RUN && i - start <= LONGEST_RUN)
                runs.push_back({start, i});
            start = -1;
        }
    }
    return runs;
}

// The recording's runs that no run of the mixed cues lies near.
std::size_t holes(const std::vector<span> &heard, const std::vector<span> &own)
{
    std::size_t count = 0;
    for (const span &h : heard)
        count += std::none_of(own.begin(), own.end(), [&](const span &o) {
            return o.from < h.to + SAME_RUN && h.from < o.to + SAME_RUN;
        });
    return count;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: varo-sound-match DATAFILE RECORDING < windows\n");
        return 2;
    }
    if (open_film_on_stage(argv[1]) != film_opening::opened) {
        std::fprintf(stderr, "varo-sound-match: cannot load %s\n", argv[1]);
        return 1;
    }
    sound rest;
    if (!read_recording(argv[2], rest)) {
        std::fprintf(stderr, "varo-sound-match: cannot read %s\n", argv[2]);
        return 1;
    }
    begin_showing();
    std::srand(1);
    stage_on_event = note_event;
    for (const scene *s = FILM_SCENES; s->play; ++s)
        s->play();
    stage_on_event = nullptr;

    const sound recording = rest;
    std::vector<sound> mixes;
    std::vector<sound> models;
    std::vector<std::int64_t> starts;
    std::size_t group = 0;   // the first cue of the group being placed
    for (const cue_row &c : cues) {
        long long lo = 0, hi = 0;
        int with_previous = 0;
        if (std::scanf("%lld %lld %d", &lo, &hi, &with_previous) != 3) {
            std::fprintf(stderr, "varo-sound-match: the film has %zu cues; a window is missing\n", cues.size());
            return 1;
        }
        if (!with_previous)
            group = models.size();
        mixes.push_back(mix_of(c));
        models.push_back(model_of(mixes.back()));
        if (!with_previous) {
            starts.push_back(best_place(rest, models.back(), lo, hi));
            add(rest, models.back(), starts.back(), -1);
            continue;
        }
        // Cues given together almost always start in the same mixing of the
        // library's buffer: the group is placed as one sound, then each of
        // its cues on its own against the rest, in case the mixer fell
        // between them.
        for (std::size_t k = group; k + 1 < models.size(); ++k)
            add(rest, models[k], starts[k], +1);
        std::size_t longest = 0;
        for (std::size_t k = group; k < models.size(); ++k)
            longest = std::max(longest, models[k].size());
        sound together(longest, 0);
        for (std::size_t k = group; k < models.size(); ++k)
            add(together, models[k], 0, +1);
        const std::int64_t at = best_place(rest, together, lo, hi);
        starts.push_back(at);
        for (std::size_t k = group; k < models.size(); ++k) {
            starts[k] = at;
            add(rest, models[k], at, -1);
        }
        for (std::size_t k = group; k < models.size(); ++k) {
            add(rest, models[k], starts[k], +1);
            starts[k] = best_place(rest, models[k], starts[k] - NEAR, starts[k] + NEAR);
            add(rest, models[k], starts[k], -1);
        }
    }
    const sound together = heard_together(recording.size(), mixes, starts);
    rest = recording;
    for (std::size_t i = 0; i < rest.size(); ++i)
        rest[i] -= together[i];
    const auto total = static_cast<std::int64_t>(rest.size() / 2);
    for (std::size_t k = 0; k < models.size(); ++k) {
        const sound &model = models[k];
        const std::int64_t frames = std::min(static_cast<std::int64_t>(model.size() / 2), total - starts[k]);
        double left = 0, own = 0;
        for (std::int64_t i = 0; i < frames * 2; ++i) {
            const double r = rest[static_cast<std::size_t>(starts[k] * 2 + i)];
            const double m = model[static_cast<std::size_t>(i)];
            left += r * r;
            own += m * m;
        }
        const double db = left > 0 ? 10 * std::log10(left / std::max(own, 1.0)) : -200.0;
        std::printf("%lld %.1f %lld\n", static_cast<long long>(starts[k]), db,
                    static_cast<long long>(model.size() / 2));
    }
    std::printf("rest %lld", static_cast<long long>(REST_BLOCK));
    for (std::size_t block = 0; block < rest.size(); block += REST_BLOCK * 2) {
        std::int32_t peak = 0;
        for (std::size_t i = block; i < std::min(rest.size(), block + REST_BLOCK * 2); ++i)
            peak = std::max(peak, std::abs(rest[i]));
        std::printf(" %d", peak);
    }
    std::printf("\n");
    std::int64_t first = total, last = 0;
    for (std::size_t k = 0; k < models.size(); ++k) {
        first = std::min(first, starts[k]);
        last = std::max(last, starts[k] + static_cast<std::int64_t>(models[k].size() / 2));
    }
    const std::vector<span> heard = silent_runs(recording, first, last), own = silent_runs(together, first, last);
    std::printf("silence %zu %zu %zu\n", heard.size(), own.size(), holes(heard, own));
    close_film_on_stage();
    return 0;
}
