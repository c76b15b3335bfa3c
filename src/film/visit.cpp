#include "visit.h"

#include <cstdlib>

#include "resources/screen_size.h"
#include "pacing.h"
#include "sound_cue.h"

namespace {

constexpr int WALKER_TURN_X = SCREEN_W_PX / 2;   // the walker turns at the middle
constexpr int WALKER_BASE_Y = 150;
constexpr int SLIDER_START_X = -CEL_SLIDER.w;   // just left of the screen
constexpr int SLIDER_Y = 170;

// Two draws a walker frame: the height while composing, the step after showing.
void walker_frame(const visit_row &row, int x)
{
    compose_frame(row.kind, row.backdrop);
    draw_cel(CEL_WALKER, x, WALKER_BASE_Y + std::rand() % 10);
    show_frame();
}

}  // namespace

void play_visit(const visit_row &row)
{
    if (row.pause_before_walker > 0)
        film_wait(row.pause_before_walker);
    sound_cue(WALKER_ENTERS);

    for (int x = SCREEN_W_PX; x > WALKER_TURN_X; x -= std::rand() % 4)
        walker_frame(row, x);
    for (int x = WALKER_TURN_X; x < SCREEN_W_PX; x += std::rand() % 4)
        walker_frame(row, x);

    film_wait(row.pause_before_slider);
    sound_cue(SLIDER_ENTERS);
    for (int x = SLIDER_START_X; x < row.slider_end; ++x) {
        compose_frame(row.kind, row.backdrop, {{CEL_SLIDER, x, SLIDER_Y}});
        show_frame();
    }

    film_wait(row.pause_before_marker);
    sound_cue(MARKER_CHIMES);
    stamp(CEL_MARKER, row.marker_x, row.marker_y);
}
