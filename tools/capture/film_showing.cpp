/*
 * Puts the film datafile on the virtual stage and reads back from stage_trace the sounds that the
 * showing gave. Only cue events count; the `a` of each picks its row in both SOUND_CUES and
 * SOUND_CAPTIONS, so the two tables must keep the same order. Cues can be read while the film
 * plays, by keeping a position in the trace between calls.
 */
#include "film_showing.h"

#include <sys/stat.h>

#include <limits>

#include "datafile_loader/datafile_check.h"
#include "film/film_objects.h"
#include "film/sound_captions.h"
#include "film/sound_cue.h"
#include "virtual_stage/library_mixer.h"
#include "virtual_stage/virtual_stage.h"

bool open_film(const std::string &path, std::string &error)
{
    struct stat info {};
    // Tested before the library is started. stat follows symbolic links, so a link to a regular
    // file passes while a directory is turned away.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "no film datafile at " + path + " (give its place with --data PATH)";
        return false;
    }
    datafile_report report;
    switch (open_film_on_stage(path.c_str(), &report)) {
    case film_opening::opened: return true;
    case film_opening::no_library: error = "cannot start the library without a display"; break;
    case film_opening::refused:
        if (report.setup_failed) {
            error = "cannot load the film datafile " + path + ": " + report.reason;
            break;
        }
        // The reason varo-datafile --check gives, which names the object
        // at fault, or the password when nothing could be read.
        error = "the film datafile " + path + " was refused: " +
                (report.reason.empty() ? "it is damaged or not a film datafile" : report.reason);
        if (report.reason.find("password") != std::string::npos)
            error += " (the setting VARO_DATAFILE_PASSWORD)";
        break;
    case film_opening::out_of_memory: error = "out of memory"; break;
    }
    return false;
}

void close_film()
{
    close_film_on_stage();
}

std::vector<timed_cue> cues_played()
{
    // A fresh position for each call, so calling again gives the whole list again.
    std::size_t from_the_start = 0;
    return cues_since(from_the_start);
}

std::vector<timed_cue> cues_since(std::size_t &position)
{
    std::vector<timed_cue> cues;
    // The position also moves past events that are not cues, so the next call looks only at events
    // added since.
    for (; position < stage_trace.size(); ++position) {
        const stage_event &e = stage_trace[position];
        if (e.kind != stage_event_kind::cue)
            continue;
        const cue_row &row = SOUND_CUES[e.a];
        cues.push_back({e.at_us, film_sample_at(row.sample), row.volume, row.pan, row.frequency});
    }
    return cues;
}

std::vector<timed_caption> captions_played()
{
    std::vector<timed_caption> captions;
    for (const stage_event &e : stage_trace) {
        if (e.kind != stage_event_kind::cue)
            continue;
        const cue_row &row = SOUND_CUES[e.a];
        const SAMPLE *sample = film_sample_at(row.sample);
        // A cue without a sample keeps its caption, with a length of 0. The endless value must be
        // caught before the multiplication, which it would overflow. Other lengths round up to a
        // whole microsecond: at a rate of 44100, one frame gives 23, not 22.
        const std::int64_t frames = sample ? voice_frames(sample, row.frequency) : 0;
        // A voice that never ends holds one level: no sound to time it by.
        const std::int64_t sounds_us =
            frames == std::numeric_limits<std::int64_t>::max() ? 0 : (frames * 1000000 + MIX_RATE - 1) / MIX_RATE;
        captions.push_back({e.at_us, sounds_us, SOUND_CAPTIONS[e.a].words});
    }
    return captions;
}
