// varo-film-script DATAFILE: the film's steps, scene by scene, in the words
// film_trace notes them in a real showing: one line a step, "<scene>\t<words>".
// varo-film-script --cues: each cue's name and words, "<name>\t<words>", one
// line for each row of SOUND_CUES, so that a test names a cue rather than
// its settings.
// varo-film-script --default-password: the datafile password this build
// uses when VARO_DATAFILE_PASSWORD is unset.
// varo-film-script --screen: the film's screen, "<width> <height>".
// The film plays on the virtual stage from the datafile the player is given;
// pauses are left out, since the player takes them in slices.
//
// The end-to-end tests read it to tell in which scene each note of a real
// showing falls. Apart from the number of the walker's frames, which follows
// the random motion, a real showing makes these steps in this order.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro.h>

#include "film/film_objects.h"
#include "film/scenes.h"
#include "film/sound_cue.h"
#include "resources/datafile_password.h"
#include "resources/screen_size.h"
#include "virtual_stage/virtual_stage.h"
#include "draw_observer.h"

namespace {

const char *scene_now = nullptr;
bool scene_has_a_step = false;
bool a_scene_begins_with_a_frame = false;

void step(const char *words, bool is_frame)
{
    if (!scene_has_a_step && is_frame) {
        std::fprintf(stderr, "varo-film-script: scene %s begins with a frame; a trace cannot tell where it starts\n",
                     scene_now);
        a_scene_begins_with_a_frame = true;
    }
    scene_has_a_step = true;
    std::printf("%s\t%s\n", scene_now, words);
}

void cue_words(const cue_row &row, char (&words)[120])
{
    std::snprintf(words, sizeof words, "play_sample %d %d %d", row.volume, row.pan, row.frequency);
}

void note_event(const stage_event &e)
{
    char words[120];
    switch (e.kind) {
    case stage_event_kind::cue:
        cue_words(SOUND_CUES[e.a], words);
        break;
    case stage_event_kind::set_palette:
        std::snprintf(words, sizeof words, "set_palette %d %d %d %d %d %d", e.palette[0].r, e.palette[0].g,
                      e.palette[0].b, e.palette[1].r, e.palette[1].g, e.palette[1].b);
        break;
    case stage_event_kind::fade:
        std::snprintf(words, sizeof words, e.from ? "fade_from %d" : "fade_out %d", e.a);
        break;
    case stage_event_kind::present:
        step("present", true);
        return;
    case stage_event_kind::rest:
    case stage_event_kind::frame_step:
        return;
    }
    step(words, false);
}

// What the film draws straight onto the screen. The stage's own blit of
// back_buffer is the present, noted above.
void note_draw(const observed_draw &d)
{
    if (d.dst != screen || d.src == back_buffer || !scene_now)
        return;
    char words[120];
    if (d.stretched)
        std::snprintf(words, sizeof words, "reveal %d", d.dw);
    else
        std::snprintf(words, sizeof words, "%s %d %d %d %d %d %d", d.masked ? "screen_masked" : "screen_blit",
                      d.sx, d.sy, d.dx, d.dy, d.dw, d.dh);
    step(words, d.stretched);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: varo-film-script DATAFILE | --cues | --default-password | --screen\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--cues") == 0) {
        char words[120];
        for (const cue_row &row : SOUND_CUES) {
            cue_words(row, words);
            std::printf("%s\t%s\n", row.name, words);
        }
        return 0;
    }
    if (std::strcmp(argv[1], "--screen") == 0) {
        std::printf("%d %d\n", SCREEN_W_PX, SCREEN_H_PX);
        return 0;
    }
    if (std::strcmp(argv[1], "--default-password") == 0) {
        std::printf("%s\n", default_datafile_password());
        return 0;
    }
    if (open_film_on_stage(argv[1]) != film_opening::opened) {
        std::fprintf(stderr, "varo-film-script: cannot load %s\n", argv[1]);
        return 1;
    }
    begin_showing();
    std::srand(1);
    stage_on_event = note_event;
    draw_observer = note_draw;
    for (const scene *s = FILM_SCENES; s->play; ++s) {
        scene_now = s->name;
        scene_has_a_step = false;
        s->play();
    }
    scene_now = nullptr;
    close_film_on_stage();
    return a_scene_begins_with_a_frame ? 1 : 0;
}
