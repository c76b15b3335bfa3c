#include "film_showing.h"

#include <sys/stat.h>

#include "datafile_loader/datafile_check.h"
#include "film/film_objects.h"
#include "film/sound_cue.h"
#include "virtual_stage/masked_rows.h"
#include "virtual_stage/virtual_stage.h"

bool open_film(const std::string &path, std::string &error)
{
    if (!virtual_stage_open()) {
        error = "cannot start the library without a display";
        return false;
    }
    draw_masked_rows_eight_at_a_time();
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "no film datafile at " + path + " (give its place with --data PATH)";
        return false;
    }
    datafile_report report;
    const bool loaded = load_film_objects(path.c_str(), &report);
    packfile_password(nullptr);
    if (!loaded && report.setup_failed) {
        error = "cannot load the film datafile " + path + ": " + report.reason;
        return false;
    }
    if (!loaded) {
        error = "the film datafile " + path +
                " was refused: it is damaged, not a film datafile, or not written under the datafile "
                "password (the setting VARO_DATAFILE_PASSWORD)";
        return false;
    }
    back_buffer = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    if (!back_buffer) {
        error = "out of memory";
        return false;
    }
    return true;
}

void close_film()
{
    release_film_objects();
    if (screen)
        virtual_stage_close();
}

std::vector<timed_cue> cues_played()
{
    std::size_t from_the_start = 0;
    return cues_since(from_the_start);
}

std::vector<timed_cue> cues_since(std::size_t &position)
{
    std::vector<timed_cue> cues;
    for (; position < stage_trace.size(); ++position) {
        const stage_event &e = stage_trace[position];
        if (e.kind != stage_event_kind::cue)
            continue;
        const cue_row &row = SOUND_CUES[e.a];
        cues.push_back({e.at_us, film_sample_at(row.sample), row.volume, row.pan, row.frequency});
    }
    return cues;
}
