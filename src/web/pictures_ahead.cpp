#include "pictures_ahead.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

#include "resources/screen_size.h"

namespace {

constexpr std::size_t ROW_BYTES = SCREEN_W_PX;
constexpr std::size_t SCREEN_BYTES = ROW_BYTES * SCREEN_H_PX;

// The part of one row that changed: pixels [x, x + length) of row y.
struct changed_span {
    short y;
    short x;
    short length;
};

struct kept_picture {
    std::int64_t from_us = 0;
    bool new_palette = false;
    std::vector<changed_span> spans;      // in order of rows
    std::vector<unsigned char> pixels;    // their pixels, one after another, then the palette when new
};

std::deque<kept_picture> kept;
std::size_t bytes_kept = 0;

// The last picture kept, as the film left it, to tell what the next changes.
std::vector<unsigned char> film_side(SCREEN_BYTES);
PALETTE film_side_palette;
bool film_side_known = false;

// The picture the display shows.
std::vector<unsigned char> shown(SCREEN_BYTES);
PALETTE palette_shown;
bool shown_any = false;
std::int64_t shown_from_us = 0;
// What of the shown picture changed since the display last took it.
int changed_from_row = 0;
int changed_to_row = SCREEN_H_PX;
bool palette_changed = true;

std::size_t picture_bytes(const kept_picture &k)
{
    return sizeof(kept_picture) + k.pixels.capacity() + k.spans.capacity() * sizeof(changed_span);
}

void apply(const kept_picture &k)
{
    const unsigned char *from = k.pixels.data();
    for (const changed_span &s : k.spans) {
        std::memcpy(shown.data() + ROW_BYTES * static_cast<std::size_t>(s.y) + static_cast<std::size_t>(s.x), from,
                    static_cast<std::size_t>(s.length));
        from += s.length;
    }
    if (!k.spans.empty()) {
        changed_from_row = std::min<int>(changed_from_row, k.spans.front().y);
        changed_to_row = std::max<int>(changed_to_row, k.spans.back().y + 1);
    }
    if (k.new_palette) {
        std::memcpy(palette_shown, from, sizeof(PALETTE));
        palette_changed = true;
    }
}

// Where the row `now` first and last differs from `before`, as a span of
// row y; a sprite moving over a still background changes a few dozen
// pixels of each row it crosses, not the row.
changed_span span_of_change(const unsigned char *before, const unsigned char *now, int y)
{
    // Eight pixels at a time to the words that differ (a row is 80 of them),
    // then pixel by pixel within them.
    constexpr int WORD = 8;
    int first = 0;
    while (first + WORD <= SCREEN_W_PX && std::memcmp(before + first, now + first, WORD) == 0)
        first += WORD;
    while (first < SCREEN_W_PX && before[first] == now[first])
        ++first;
    int end = SCREEN_W_PX;
    while (end - WORD >= first && std::memcmp(before + end - WORD, now + end - WORD, WORD) == 0)
        end -= WORD;
    while (end > first && before[end - 1] == now[end - 1])
        --end;
    return {static_cast<short>(y), static_cast<short>(first), static_cast<short>(end - first)};
}

}  // namespace

void forget_pictures_ahead()
{
    kept.clear();
    bytes_kept = 0;
    film_side_known = false;
    shown_any = false;
    changed_from_row = 0;
    changed_to_row = SCREEN_H_PX;
    palette_changed = true;
}

void keep_picture_from(std::int64_t from_us, const BITMAP *screen_now, const RGB *palette)
{
    // The spans first, so that the picture is given its memory once, to the byte.
    static std::vector<changed_span> spans;
    spans.clear();
    std::size_t changed_bytes = 0;
    for (int y = 0; y < SCREEN_H_PX; ++y) {
        const unsigned char *mine = film_side.data() + ROW_BYTES * static_cast<std::size_t>(y);
        if (film_side_known && std::memcmp(mine, screen_now->line[y], ROW_BYTES) == 0)
            continue;
        spans.push_back(film_side_known ? span_of_change(mine, screen_now->line[y], y)
                                        : changed_span{static_cast<short>(y), 0, SCREEN_W_PX});
        changed_bytes += static_cast<std::size_t>(spans.back().length);
    }
    const bool new_palette = !film_side_known || std::memcmp(film_side_palette, palette, sizeof(PALETTE)) != 0;
    film_side_known = true;
    if (spans.empty() && !new_palette)
        return;

    kept_picture k;
    k.from_us = from_us;
    k.new_palette = new_palette;
    k.spans = spans;
    k.pixels.reserve(changed_bytes + (new_palette ? sizeof(PALETTE) : 0));
    for (const changed_span &s : spans) {
        const unsigned char *row = screen_now->line[s.y] + s.x;
        k.pixels.insert(k.pixels.end(), row, row + s.length);
        std::memcpy(film_side.data() + ROW_BYTES * static_cast<std::size_t>(s.y) + static_cast<std::size_t>(s.x), row,
                    static_cast<std::size_t>(s.length));
    }
    if (new_palette) {
        const unsigned char *bytes = reinterpret_cast<const unsigned char *>(palette);
        k.pixels.insert(k.pixels.end(), bytes, bytes + sizeof(PALETTE));
        std::memcpy(film_side_palette, palette, sizeof(PALETTE));
    }
    bytes_kept += picture_bytes(k);
    kept.push_back(std::move(k));
}

bool bring_shown_picture_to(std::int64_t at_us)
{
    bool changed = false;
    while (!kept.empty() && (kept.front().from_us <= at_us || !shown_any)) {
        apply(kept.front());
        shown_from_us = kept.front().from_us;
        bytes_kept -= picture_bytes(kept.front());
        kept.pop_front();
        shown_any = changed = true;
    }
    return changed;
}

void take_shown_changes(int *from_row, int *to_row, bool *palette)
{
    *from_row = changed_from_row < changed_to_row ? changed_from_row : 0;
    *to_row = changed_from_row < changed_to_row ? changed_to_row : 0;
    *palette = palette_changed;
    changed_from_row = SCREEN_H_PX;
    changed_to_row = 0;
    palette_changed = false;
}

std::size_t pictures_ahead_bytes()
{
    return bytes_kept;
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
