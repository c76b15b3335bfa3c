#include "pictures_ahead.h"

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "resources/screen_size.h"

namespace {

constexpr std::size_t ROW_BYTES = SCREEN_W_PX;
constexpr std::size_t SCREEN_BYTES = ROW_BYTES * SCREEN_H_PX;

struct kept_picture {
    std::int64_t from_us = 0;
    bool new_palette = false;
    PALETTE palette;
    std::vector<short> rows;              // the rows that changed, in order
    std::vector<unsigned char> pixels;    // their pixels, one row after another
};

std::deque<kept_picture> kept;

// The last picture kept, as the film left it, to tell what the next changes.
std::vector<unsigned char> film_side(SCREEN_BYTES);
PALETTE film_side_palette;
bool film_side_known = false;

// The picture the display shows.
std::vector<unsigned char> shown(SCREEN_BYTES);
PALETTE palette_shown;
bool shown_any = false;
std::int64_t shown_from_us = 0;

void apply(const kept_picture &k)
{
    for (std::size_t i = 0; i < k.rows.size(); ++i)
        std::memcpy(shown.data() + ROW_BYTES * static_cast<std::size_t>(k.rows[i]), k.pixels.data() + ROW_BYTES * i,
                    ROW_BYTES);
    if (k.new_palette)
        std::memcpy(palette_shown, k.palette, sizeof(PALETTE));
}

}  // namespace

void forget_pictures_ahead()
{
    kept.clear();
    film_side_known = false;
    shown_any = false;
}

void keep_picture_from(std::int64_t from_us, const BITMAP *screen_now, const RGB *palette)
{
    kept_picture k;
    k.from_us = from_us;
    for (int y = 0; y < SCREEN_H_PX; ++y) {
        unsigned char *mine = film_side.data() + ROW_BYTES * static_cast<std::size_t>(y);
        if (film_side_known && std::memcmp(mine, screen_now->line[y], ROW_BYTES) == 0)
            continue;
        std::memcpy(mine, screen_now->line[y], ROW_BYTES);
        k.rows.push_back(static_cast<short>(y));
        k.pixels.insert(k.pixels.end(), mine, mine + ROW_BYTES);
    }
    if (!film_side_known || std::memcmp(film_side_palette, palette, sizeof(PALETTE)) != 0) {
        k.new_palette = true;
        std::memcpy(k.palette, palette, sizeof(PALETTE));
        std::memcpy(film_side_palette, palette, sizeof(PALETTE));
    }
    film_side_known = true;
    if (!k.rows.empty() || k.new_palette)
        kept.push_back(std::move(k));
}

bool bring_shown_picture_to(std::int64_t at_us)
{
    bool changed = false;
    while (!kept.empty() && (kept.front().from_us <= at_us || !shown_any)) {
        apply(kept.front());
        shown_from_us = kept.front().from_us;
        kept.pop_front();
        shown_any = changed = true;
    }
    return changed;
}

const unsigned char *shown_pixels()
{
    return shown.data();
}

const RGB *shown_palette()
{
    return palette_shown;
}

std::int64_t shown_picture_from_us()
{
    return shown_from_us;
}
