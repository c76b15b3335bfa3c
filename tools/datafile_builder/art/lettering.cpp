/*
 * Turns text into rounded strokes on a mask. Letter shapes are kept as points on a grid 10 units
 * wide and 14 high, in a table built on first use. stroke_text looks up each character, scales its
 * points to pixels and joins them with thick_line in colour 1, so the mask can then go to
 * finish_shape for shading and outline.
 */
#include "lettering.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "paint.h"

namespace {

struct unit_point {
    double x, y;
};

// A stroke is a run of points joined by round-ended lines; a letter is
// up to four strokes.
using stroke = std::vector<unit_point>;

struct letter {
    char name;
    std::vector<stroke> strokes;
};

// The 33 points run from angle 0 to a full turn, so the last lands on the first and the stroke
// closes.
stroke oval(double cx, double cy, double rx, double ry)
{
    stroke s;
    for (int i = 0; i <= 32; ++i)
        s.push_back({cx + rx * std::cos(i * M_PI / 16), cy + ry * std::sin(i * M_PI / 16)});
    return s;
}

const std::vector<letter> &alphabet()
{
    static const std::vector<letter> letters = {
        {'A', {{{0, 14}, {5, 0}, {10, 14}}, {{2.2, 9}, {7.8, 9}}}},
        {'D', {{{1, 0}, {1, 14}, {5, 14}, {8.5, 12}, {9.5, 7}, {8.5, 2}, {5, 0}, {1, 0}}}},
        {'E', {{{9, 0}, {1, 0}, {1, 14}, {9, 14}}, {{1, 7}, {7, 7}}}},
        {'H', {{{1, 0}, {1, 14}}, {{9, 0}, {9, 14}}, {{1, 7}, {9, 7}}}},
        {'I', {{{5, 0}, {5, 14}}, {{2.5, 0}, {7.5, 0}}, {{2.5, 14}, {7.5, 14}}}},
        {'K', {{{1, 0}, {1, 14}}, {{9, 0}, {1, 8.5}}, {{4, 5.8}, {9, 14}}}},
        {'N', {{{1, 14}, {1, 0}, {9, 14}, {9, 0}}}},
        {'O', {oval(5, 7, 4.2, 7)}},
        {'R', {{{1, 14}, {1, 0}, {6, 0}, {8.5, 1.4}, {9.2, 3.6}, {8.5, 5.7}, {6, 7}, {1, 7}}, {{5.5, 7}, {9, 14}}}},
        {'S', {{{8.8, 2}, {7, 0.2}, {3, 0.2}, {1.2, 2}, {1.4, 4.8}, {5, 6.8}, {8.6, 9},
                {8.8, 12}, {7, 13.8}, {3, 13.8}, {1.2, 12}}}},
        {'T', {{{0.5, 0}, {9.5, 0}}, {{5, 0}, {5, 14}}}},
        {'V', {{{0.5, 0}, {5, 14}, {9.5, 0}}}},
    };
    return letters;
}

const letter *find(char c)
{
    for (const letter &l : alphabet())
        if (l.name == c)
            return &l;
    return nullptr;
}

constexpr double ADVANCE = 13;   // units from one letter to the next

}  // namespace

// The last letter counts its 10 units without a gap: "THE END" at 1.9 gives (13 * 6 + 10) * 1.9 =
// 167.2, cut to 167. Empty text would come out negative without the check.
int stroke_text_width(const char *text, double wide)
{
    const int n = static_cast<int>(std::strlen(text));
    return n > 0 ? static_cast<int>((ADVANCE * (n - 1) + 10) * wide) : 0;
}

int stroke_text(BITMAP *mask, const char *text, int x, int y, double wide, double high, int radius)
{
    for (int i = 0; text[i]; ++i) {
        const letter *l = find(text[i]);
        if (!l)
            continue;
        // Worked out from the index, not added up, so a skipped character still leaves its space
        // and rounding errors don't build up.
        const double left = x + ADVANCE * wide * i;
        for (const stroke &s : l->strokes)
            for (std::size_t k = 1; k < s.size(); ++k)
                thick_line(mask,
                           {static_cast<int>(std::lround(left + s[k - 1].x * wide)),
                            static_cast<int>(std::lround(y + s[k - 1].y * high))},
                           {static_cast<int>(std::lround(left + s[k].x * wide)),
                            static_cast<int>(std::lround(y + s[k].y * high))},
                           radius, 1);
    }
    return stroke_text_width(text, wide);
}
