// The visit: the walker in and out, the slider's entry and the marker's
// stamp. The first four acts each play it once with their own row.
#pragma once

#include "resources/sheet_atlas.h"
#include "frames.h"

struct visit_row {
    sheet_rect backdrop;
    frame_kind kind;
    int pause_before_walker;  // film ms; 0 for none
    int pause_before_slider;  // film ms
    int slider_end;           // the slider moves while its x is below this
    int pause_before_marker;  // film ms
    int marker_x;
    int marker_y;
};

//                                  backdrop  kind               walker slider end  marker  stamp at
constexpr visit_row ACT_ONE_VISIT  {PANEL_A, frame_kind::plain,  500,   500,   120, 750,    350, 170};
constexpr visit_row ACT_TWO_VISIT  {PANEL_C, frame_kind::keyed,  500,   500,   120, 750,    350, 170};
constexpr visit_row ACT_THREE_VISIT{PANEL_D, frame_kind::plain,  500,   500,   120, 1000,   350, 170};
constexpr visit_row ACT_FOUR_VISIT {PANEL_B, frame_kind::keyed,  0,     750,   116, 1000,   340, 177};

void play_visit(const visit_row &row);
