// varo-film-moments DATAFILE SEED: the film played once on the virtual stage
// at the capture's frame cost, as a list of moments for the web tests, one a
// line, "<microseconds> <what>":
//   pause, fade, flash, motion   the middle of each pause of half a second or
//                                more, each palette fade, each white flash's
//                                hold and each run of frame steps of a fifth
//                                of a second or more
//   cue                          each sound cue's moment
//   end                          the film's end: the caption is up

#include <cstdio>
#include <cstdlib>

#include <allegro.h>

#include "film/film_objects.h"
#include "film/transitions.h"
#include "virtual_stage/virtual_stage.h"

namespace {

constexpr std::int64_t SECOND_US = 1000000;

void say(std::int64_t at_us, const char *what)
{
    std::printf("%lld %s\n", static_cast<long long>(at_us), what);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: varo-film-moments DATAFILE SEED\n");
        return 2;
    }
    if (open_film_on_stage(argv[1]) != film_opening::opened) {
        std::fprintf(stderr, "varo-film-moments: cannot load %s\n", argv[1]);
        return 1;
    }
    const std::int64_t end =
        play_film_from_start(static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)), DEFAULT_FRAME_COST_US);

    const std::vector<stage_event> &t = stage_trace;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const stage_event &e = t[i];
        const std::int64_t next = i + 1 < t.size() ? t[i + 1].at_us : end;
        if (e.kind == stage_event_kind::cue) {
            say(e.at_us, "cue");
        } else if (e.kind == stage_event_kind::fade) {
            say((e.at_us + next) / 2, "fade");
            // A fade to white and the rest after it: the flash at its whitest.
            if (e.palette == white_palette && i + 1 < t.size() && t[i + 1].kind == stage_event_kind::rest)
                say(t[i + 1].at_us + std::int64_t{t[i + 1].a} * 500, "flash");
        } else if (e.kind == stage_event_kind::rest) {
            if (std::int64_t{e.a} * 1000 >= SECOND_US / 2)
                say(e.at_us + std::int64_t{e.a} * 500, "pause");
        } else if (e.kind == stage_event_kind::frame_step) {
            // A run of frame steps with nothing but drawing between them.
            std::size_t j = i;
            std::int64_t last = e.at_us;
            while (j < t.size() && t[j].kind != stage_event_kind::rest && t[j].kind != stage_event_kind::fade &&
                   t[j].kind != stage_event_kind::cue) {
                if (t[j].kind == stage_event_kind::frame_step)
                    last = t[j].at_us;
                ++j;
            }
            if (last - e.at_us >= SECOND_US / 5)
                say((e.at_us + last) / 2, "motion");
            i = j - 1;
        }
    }
    say(end, "end");
    close_film_on_stage();
    return 0;
}
