/*
 * Draws sheet pictures either into the back buffer, which present() then hands to the stage, or
 * straight onto the screen. Public drawing calls other than draw_cel check for a quit first, so a
 * pending request leaves by exception before that step draws anything.
 */
#include "frames.h"

#include "resources/screen_size.h"
#include "film_objects.h"
#include "pacing.h"
#include "quit_request.h"
#include "stage.h"

namespace {

void draw_backdrop(BITMAP *target, frame_kind kind, const sheet_rect &backdrop)
{
    if (kind == frame_kind::keyed)
        clear_to_color(target, BACKGROUND_COLOUR);
    // Uncleared frames take the masked branch without the clear above, so the previous frame stays
    // visible through the backdrop's colour 0.
    if (kind == frame_kind::plain)
        blit(sprite_sheet, target, backdrop.x, backdrop.y, 0, 0, backdrop.w, backdrop.h);
    else
        masked_blit(sprite_sheet, target, backdrop.x, backdrop.y, 0, 0, backdrop.w, backdrop.h);
}

}  // namespace

void compose_frame(frame_kind kind, const sheet_rect &backdrop)
{
    step_begins();
    draw_backdrop(back_buffer, kind, backdrop);
}

void draw_cel(const sheet_rect &cel, int x, int y)
{
    masked_blit(sprite_sheet, back_buffer, cel.x, cel.y, x, y, cel.w, cel.h);
}

void compose_frame(frame_kind kind, const sheet_rect &backdrop, std::initializer_list<placed_cel> cels)
{
    compose_frame(kind, backdrop);
    for (const placed_cel &c : cels)
        draw_cel(c.cel, c.x, c.y);
}

void compose_host_frame(std::initializer_list<placed_cel> cels, frame_kind kind, int shake)
{
    compose_frame(kind, PANEL_C, cels);
    draw_cel(CEL_HOST, HOST_X + shake, HOST_Y + shake);
}

void present()
{
    step_begins();
    stage_present(back_buffer);
}

void show_frame()
{
    // The tick and present() each check for a quit, so one raised during the rest stops this frame
    // from being shown.
    film_tick();
    present();
}

void stamp(const sheet_rect &cel, int x, int y)
{
    step_begins();
    masked_blit(sprite_sheet, screen, cel.x, cel.y, x, y, cel.w, cel.h);
}

void screen_backdrop(frame_kind kind, const sheet_rect &backdrop)
{
    step_begins();
    draw_backdrop(screen, kind, backdrop);
}

void clear_screen(int colour)
{
    step_begins();
    clear_to_color(screen, colour);
}

// Opaque: each strip covers the one before. Column 0 is never reached.
void reveal_strip(int w)
{
    step_begins();
    // The opening's widest strip, 639, starts at 320 - 319 = 1 and ends at column 639.
    stretch_blit(title_picture, screen, 0, 0, SCREEN_W_PX, SCREEN_H_PX, SCREEN_W_PX / 2 - w / 2, 0, w,
                 SCREEN_H_PX);
}

// Both offsets use half the width. The size is formed in double precision
// and truncated; where it is 0 the library draws nothing.
void zoom_frame(const sheet_rect &cel, int centre_x, int centre_y, float scale)
{
    step_begins();
    // At scale 0.01 a side shorter than 100 pixels truncates to 0.
    const int w = static_cast<int>(static_cast<double>(scale) * cel.w);
    const int h = static_cast<int>(static_cast<double>(scale) * cel.h);
    clear_to_color(back_buffer, MASK_COLOUR);
    stretch_blit(sprite_sheet, back_buffer, cel.x, cel.y, cel.w, cel.h, centre_x - w / 2, centre_y - w / 2, w, h);
    present();
    film_tick();
}
