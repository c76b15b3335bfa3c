// The crossing over frames that are never cleared, the approach to the
// host, the shake, the right part leaving, and the fade to white.

#include <cstdlib>

#include "resources/screen_size.h"
#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"

namespace {

constexpr int CROSSING_Y = 235;
constexpr int CROSSING_END_X = -145;     // stops once only the rightmost column is left
constexpr int CROSSER_Y = 205;
constexpr int CROSSER_REST_X = 170;
constexpr int SHAKE_FRAMES = 200;
constexpr int SHAKE_RANGE = 4;           // 0 to 3 pixels right and down
constexpr int RIGHT_PART_OFFSET = 57;    // CEL_CROSSER_RIGHT lacks the crosser's left 57 columns
constexpr int RIGHT_PART_END_X = 642;

}  // namespace

void play_act_five()
{
    film_set_palette(film_palette());
    sound_cue(CROSSER_CROSSES);
    for (int x = SCREEN_W_PX; x > CROSSING_END_X; x -= 2) {
        compose_frame(frame_kind::uncleared, PANEL_E, {{CEL_CROSSER, x, CROSSING_Y}});
        show_frame();
    }

    for (int x = SCREEN_W_PX; x > CROSSER_REST_X; x -= 2) {
        compose_host_frame({{CEL_CROSSER, x, CROSSER_Y}});
        show_frame();
    }
    sound_cue(ARRIVAL_HALTS);
    film_wait(1000);

    sound_cue(SHAKE_BEGINS);
    for (int frame = 0; frame < SHAKE_FRAMES; ++frame) {
        // One draw moves both, the crosser and the host, by the same amount.
        const int r = std::rand() % SHAKE_RANGE;
        compose_host_frame({{CEL_CROSSER, CROSSER_REST_X + r, CROSSER_Y + r}}, frame_kind::keyed, r);
        show_frame();
    }

    sound_cue(BREAK_UP_COMING);
    film_wait(1000);
    sound_cue(PIECE_LEAVES);
    for (int x = CROSSER_REST_X + RIGHT_PART_OFFSET; x < RIGHT_PART_END_X; x += 2) {
        compose_host_frame({{CEL_CROSSER_RIGHT, x, CROSSER_Y}});
        show_frame();
    }

    fade_to_white(FADE_200_MS);
    film_wait(1000);
    clear_screen(MASK_COLOUR);   // unseen under white; shows when the finale sets its palette
}
