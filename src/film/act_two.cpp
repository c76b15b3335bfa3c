// The keyed visit, the white flash that reveals the host, and the
// newcomer's arrival over frames that are never cleared.

#include "resources/screen_size.h"
#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"
#include "visit.h"

namespace {

constexpr int NEWCOMER_STEP = 8;

void compose_host_alone()
{
    compose_host_frame({});
}

}  // namespace

void play_act_two()
{
    screen_backdrop(frame_kind::keyed, PANEL_C);
    film_fade_in(FADE_143_MS);
    play_visit(ACT_TWO_VISIT);

    fill_white_palette();
    film_wait(1250);
    white_flash(compose_host_alone);
    film_wait(1500);

    for (int x = SCREEN_W_PX; x > NEWCOMER_REST_X; x -= NEWCOMER_STEP) {
        compose_host_frame({{CEL_NEWCOMER, x, NEWCOMER_Y}}, frame_kind::uncleared);
        show_frame();
    }

    sound_cue(ARRIVAL_HALTS);
    film_wait(750);
    film_fade_out(FADE_171_MS);
}
