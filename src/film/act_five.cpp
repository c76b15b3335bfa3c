// The crossing over frames that are never cleared, the approach to the
// host, the shake, the right part leaving, and the fade to white.

#include <cstdlib>

#include "resources/datafile_layout.h"
#include "film_objects.h"
#include "frames.h"
#include "pacing.h"
#include "quit_request.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

namespace {

constexpr int CROSSING_Y = 235;
constexpr int CROSSING_END_X = -145;     // stops once only the rightmost column is left
constexpr int CROSSER_Y = 205;
constexpr int CROSSER_REST_X = 170;
constexpr int SHAKE_FRAMES = 200;
constexpr int RIGHT_PART_OFFSET = 57;    // CEL_CROSSER_RIGHT lacks the crosser's left 57 columns
constexpr int RIGHT_PART_END_X = 642;

}  // namespace

void play_act_five()
{
    film_set_palette(film_palette());
    sound_cue(DAT_SAMPLE_5, 200, 128, 100);
    for (int x = SCREEN_W_PX; x > CROSSING_END_X; x -= 2) {
        compose_frame(frame_kind::uncleared, PANEL_E, {{CEL_CROSSER, x, CROSSING_Y}});
        show_frame();
    }

    for (int x = SCREEN_W_PX; x > CROSSER_REST_X; x -= 2) {
        compose_host_frame({{CEL_CROSSER, x, CROSSER_Y}});
        show_frame();
    }
    sound_cue(DAT_SAMPLE_6, 255, 70, 1000);
    film_wait(1000);

    sound_cue(DAT_SAMPLE_7, 255, 70, 750);
    for (int frame = 0; frame < SHAKE_FRAMES; ++frame) {
        step_begins();
        const int r = std::rand() % 4;
        compose_host_frame({{CEL_CROSSER, CROSSER_REST_X + r, CROSSER_Y + r}}, frame_kind::keyed, r);
        show_frame();
    }

    sound_cue(DAT_SAMPLE_3, 255, 70, 1000);
    film_wait(1000);
    sound_cue(DAT_SAMPLE_5, 255, 128, 500);
    for (int x = CROSSER_REST_X + RIGHT_PART_OFFSET; x < RIGHT_PART_END_X; x += 2) {
        compose_host_frame({{CEL_CROSSER_RIGHT, x, CROSSER_Y}});
        show_frame();
    }

    fade_to_white(10);
    film_wait(1000);
    step_begins();
    clear_to_color(screen, 0);   // unseen under white; shows when the finale sets its palette
}
