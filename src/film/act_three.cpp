// The third visit, then back to the host scene, where the newcomer breaks up.

#include "frames.h"
#include "pacing.h"
#include "scenes.h"
#include "sound_cue.h"
#include "transitions.h"
#include "visit.h"

namespace {

constexpr int RIGHT_PIECE_START_X = 219;   // 7 columns left of where its pixels stood
constexpr int RIGHT_PIECE_END_X = 642;
constexpr int LEFT_PIECE_START_X = 168;
constexpr int LEFT_PIECE_END_X = 650;

}  // namespace

void play_act_three()
{
    screen_backdrop(frame_kind::plain, PANEL_D);
    film_fade_in(FADE_143_MS);
    play_visit(ACT_THREE_VISIT);
    film_wait(750);
    film_fade_out(FADE_200_MS);
    film_wait(750);

    // Presented in the dark, so the host scene appears whole at once.
    compose_host_frame({{CEL_NEWCOMER, NEWCOMER_REST_X, NEWCOMER_Y}});
    present();
    film_set_palette(film_palette());
    film_wait(1000);
    sound_cue(BREAK_UP_COMING);
    film_wait(1000);

    sound_cue(PIECE_LEAVES);
    for (int x = RIGHT_PIECE_START_X; x < RIGHT_PIECE_END_X; x += 2) {
        compose_host_frame({{CEL_NEWCOMER_RIGHT, x, NEWCOMER_Y + (x - RIGHT_PIECE_START_X) / 2}});
        show_frame();
    }

    sound_cue(LEFT_PIECE_DASHES);
    for (int x = LEFT_PIECE_START_X; x < LEFT_PIECE_END_X; x += 8) {
        compose_host_frame({{CEL_NEWCOMER_LEFT, x, NEWCOMER_Y}});
        show_frame();
    }

    film_fade_out(FADE_171_MS);
}
