#include "frames.h"

#include "film_objects.h"
#include "pacing.h"
#include "quit_request.h"
#include "stage.h"

namespace {

constexpr int BACKGROUND_COLOUR = 1;

void draw_backdrop(BITMAP *target, frame_kind kind, const sheet_rect &backdrop)
{
    if (kind == frame_kind::keyed)
        clear_to_color(target, BACKGROUND_COLOUR);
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
