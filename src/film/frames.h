// How a frame is composed in back_buffer and shown, the ways the film draws
// straight onto the screen, and the two frames of its own that the opening
// and the finale have. Every drawing the film makes is one of these.
#pragma once

#include <initializer_list>

#include "resources/sheet_atlas.h"

// Pixel values with a role. Colour 0 is the library's mask colour: masked
// draws skip it. Colour 1 is the background of every keyed frame.
constexpr int MASK_COLOUR = 0;
constexpr int BACKGROUND_COLOUR = 1;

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

// The newcomer's place beside the host, in the second and third acts. Its
// arrival comes in from x = 640 in steps of 8 while x > NEWCOMER_REST_X,
// which no step lands on (640 - 175 is no multiple of 8), so it stops at
// 176; the third act's still frame shows it at its rest, 175. That column's
// jump is never seen: a fade to black and the third visit come between.
constexpr int NEWCOMER_REST_X = 175;
constexpr int NEWCOMER_Y = 211;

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

// Straight onto the screen, with no present.
void stamp(const sheet_rect &cel, int x, int y);
void screen_backdrop(frame_kind kind, const sheet_rect &backdrop);
void clear_screen(int colour);
// The whole title picture squeezed into a strip w columns wide around the
// screen's centre column.
void reveal_strip(int w);

// The finale's frame: back_buffer cleared to colour 0 and `cel` stretched
// opaque by `scale`, its top-left corner half its width left of and above
// (centre_x, centre_y); presented before its tick, not after.
void zoom_frame(const sheet_rect &cel, int centre_x, int centre_y, float scale);
