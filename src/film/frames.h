// How a frame is composed in back_buffer and shown, and the two ways the
// film draws straight onto the screen.
#pragma once

#include <initializer_list>

#include "resources/sheet_atlas.h"

enum class frame_kind {
    plain,      // opaque backdrop
    keyed,      // colour 1, then the backdrop masked: its colour 0 shows colour 1
    uncleared,  // the backdrop masked over whatever the previous frame left
};

struct placed_cel {
    sheet_rect cel;
    int x;
    int y;
};

// Where the host stands in every host frame, before any shake.
constexpr int HOST_X = -50;
constexpr int HOST_Y = 150;

// Starts a frame in back_buffer with its backdrop at (0, 0).
void compose_frame(frame_kind kind, const sheet_rect &backdrop);
// A sprite masked into back_buffer; later sprites cover earlier ones.
void draw_cel(const sheet_rect &cel, int x, int y);
void compose_frame(frame_kind kind, const sheet_rect &backdrop, std::initializer_list<placed_cel> cels);
// The scene's sprites on PANEL_C, then the host last, moved by `shake` right and down.
void compose_host_frame(std::initializer_list<placed_cel> cels, frame_kind kind = frame_kind::keyed,
                        int shake = 0);

void present();      // the whole of back_buffer onto the screen
void show_frame();   // the end of every frame step: one film tick, then present

void stamp(const sheet_rect &cel, int x, int y);
void screen_backdrop(frame_kind kind, const sheet_rect &backdrop);
