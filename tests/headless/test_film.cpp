/*
 * Builds an artificial film in memory and turns what is played from it into text that tests can
 * compare. Opening fills film_data with flat-coloured pictures, then hooks record_draw into
 * draw_observer. While the film runs, stage_trace gathers events and sheet_draws gathers draws,
 * each draw stamped with the number of events before it. take_record moves both out as one record,
 * and script_of merges them by that stamp into steps for same_script.
 */
#include "test_film.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "film/film_objects.h"
#include "film/sound_cue.h"
#include "film/transitions.h"
#include "resources/datafile_layout.h"
#include "resources/screen_size.h"
#include "draw_observer.h"

std::vector<sheet_draw> sheet_draws;

namespace {

// rectfill includes both corners, hence the - 1: x 10 and w 5 paint columns 10 to 14.
void fill(BITMAP *b, const sheet_rect &r, int colour)
{
    rectfill(b, r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, colour);
}

// Later fills overwrite earlier ones, so the order matters: panels, their holes, then cels, which
// no hole can cut. CEL_NEWCOMER and CEL_CROSSER are painted whole before one piece of each is
// recoloured.
BITMAP *make_sheet()
{
    BITMAP *sheet = create_bitmap(SHEET_MIN_WIDTH, SHEET_MIN_HEIGHT);
    clear_to_color(sheet, 0);
    fill(sheet, PANEL_A, COLOUR_PANEL_A);
    fill(sheet, PANEL_B, COLOUR_PANEL_B);
    fill(sheet, PANEL_C, COLOUR_PANEL_C);
    fill(sheet, PANEL_D, COLOUR_PANEL_D);
    fill(sheet, PANEL_E, COLOUR_PANEL_E);
    // The holes take only x and width from the panel. Their rows are counted from the top of the
    // sheet: 0 to 99 and 300 to 339. Colour 0 is what masked draws skip.
    for (const sheet_rect *keyed : {&PANEL_B, &PANEL_C, &PANEL_E}) {
        fill(sheet, {keyed->x, 0, keyed->w, HOLE_ROWS}, 0);
        fill(sheet, {keyed->x, BAND_TOP, keyed->w, BAND_ROWS}, 0);
    }
    fill(sheet, CEL_WALKER, COLOUR_WALKER);
    fill(sheet, CEL_SLIDER, COLOUR_SLIDER);
    fill(sheet, CEL_MARKER, COLOUR_MARKER);
    fill(sheet, CEL_HOST, COLOUR_HOST);
    fill(sheet, CEL_NEWCOMER, COLOUR_NEWCOMER_REST);
    fill(sheet, CEL_NEWCOMER_LEFT, COLOUR_NEWCOMER_LEFT);
    fill(sheet, CEL_CROSSER, COLOUR_CROSSER_LEFT);
    fill(sheet, CEL_CROSSER_RIGHT, COLOUR_CROSSER_RIGHT);
    fill(sheet, CEL_CAPTION, COLOUR_CAPTION);
    return sheet;
}

// Each title column has its own colour (2 to 201), so a squeezed strip
// shows which source columns it took.
BITMAP *make_title()
{
    BITMAP *title = create_bitmap(TITLE_MIN_WIDTH, TITLE_MIN_HEIGHT);
    // Columns 200 apart share a colour: x 0 and x 200 both give 2, x 199 gives 201.
    for (int x = 0; x < title->w; ++x)
        vline(title, x, 0, title->h - 1, 2 + x % 200);
    return title;
}

// Allocated as the library's loader would, so that unload_datafile frees it.
RGB *make_palette(int seed)
{
    RGB *p = static_cast<RGB *>(std::malloc(sizeof(PALETTE)));
    // Components stay within 0 to 63, the range of an RGB entry. With seed 3, entry 10 is 13, 33,
    // 9; another seed shifts all three.
    for (int i = 0; i < PAL_SIZE; ++i) {
        p[i].r = static_cast<unsigned char>((i + seed) % 64);
        p[i].g = static_cast<unsigned char>((i * 3 + seed) % 64);
        p[i].b = static_cast<unsigned char>((i * 7 + seed) % 64);
        p[i].filler = 0;
    }
    return p;
}

struct named_rect {
    const char *name;
    sheet_rect r;
};
const named_rect SHEET_NAMES[] = {
    {"PANEL_A", PANEL_A},         {"PANEL_B", PANEL_B},
    {"PANEL_C", PANEL_C},         {"PANEL_D", PANEL_D},
    {"PANEL_E", PANEL_E},         {"CEL_WALKER", CEL_WALKER},
    {"CEL_SLIDER", CEL_SLIDER},   {"CEL_MARKER", CEL_MARKER},
    {"CEL_HOST", CEL_HOST},       {"CEL_NEWCOMER", CEL_NEWCOMER},
    {"CEL_NEWCOMER_LEFT", CEL_NEWCOMER_LEFT},
    {"CEL_NEWCOMER_RIGHT", CEL_NEWCOMER_RIGHT},
    {"CEL_CROSSER", CEL_CROSSER}, {"CEL_CROSSER_RIGHT", CEL_CROSSER_RIGHT},
    {"CEL_CAPTION", CEL_CAPTION},
};

// Draws from the sheet or the title picture, as the film asked for them.
void record_draw(const observed_draw &d)
{
    // Sources are matched by pointer, so a copy from any other bitmap, such as a back buffer,
    // leaves no entry.
    if (d.src == sprite_sheet || d.src == title_picture)
        sheet_draws.push_back({stage_trace.size(), d.src, d.dst, d.sx, d.sy, d.sw, d.sh, d.dx, d.dy, d.dw, d.dh,
                               d.masked});
}

}  // namespace

void open_test_film()
{
    virtual_stage_open();
    // One entry more than the objects, for the DAT_END mark at which unload_datafile stops. calloc
    // leaves any entry not filled below with a null dat.
    auto *data = static_cast<DATAFILE *>(std::calloc(FILM_OBJECT_COUNT + 1, sizeof(DATAFILE)));
    for (int i = 0; i < FILM_SAMPLE_COUNT; ++i) {
        SAMPLE *s = create_sample(8, FALSE, 22050, 100);
        // 8-bit samples are unsigned, so 128 is the midpoint: silence.
        std::memset(s->data, 128, 100);
        data[i] = {s, DAT_SAMPLE, 0, nullptr};
    }
    data[DAT_SHEET] = {make_sheet(), DAT_BITMAP, 0, nullptr};
    data[DAT_FILM_PALETTE] = {make_palette(3), DAT_PALETTE, sizeof(PALETTE), nullptr};
    data[DAT_TITLE_PICTURE] = {make_title(), DAT_BITMAP, 0, nullptr};
    data[DAT_TITLE_PALETTE] = {make_palette(40), DAT_PALETTE, sizeof(PALETTE), nullptr};
    data[FILM_OBJECT_COUNT] = {nullptr, DAT_END, 0, nullptr};
    film_data = data;
    sprite_sheet = static_cast<BITMAP *>(data[DAT_SHEET].dat);
    title_picture = static_cast<BITMAP *>(data[DAT_TITLE_PICTURE].dat);
    make_back_buffer();
    begin_showing();
    // Emptied and observed last, so draws made while setting up stay out of the first record.
    sheet_draws.clear();
    draw_observer = record_draw;
}

void close_test_film()
{
    close_film_on_stage();
    sheet_draws.clear();
}

// Both lists must restart together, because before_event counts into the trace taken with it. The
// clears are needed since a moved-from vector has no promised contents.
film_record take_record()
{
    film_record r{std::move(stage_trace), std::move(sheet_draws)};
    stage_trace.clear();
    sheet_draws.clear();
    return r;
}

// All four numbers must match, so a draw of just part of a cel gives "?". Were two entries equal,
// the earlier name would win.
std::string cel_name(int x, int y, int w, int h)
{
    for (const named_rect &n : SHEET_NAMES)
        if (n.r.x == x && n.r.y == y && n.r.w == w && n.r.h == h)
            return n.name;
    return "?";
}

// Compares addresses, not colours: a copy of the film's palette gives "?". Null gives "current".
// The last two tests read film_data, so the film must be open for them.
std::string palette_name(const RGB *p)
{
    if (!p)
        return "current";
    if (p == black_palette)
        return "black";
    if (p == white_palette)
        return "white";
    if (p == film_data[DAT_FILM_PALETTE].dat)
        return "film";
    if (p == film_data[DAT_TITLE_PALETTE].dat)
        return "title";
    return "?";
}

// Keeps position but drops size, so a stretched cel looks the same here as an unstretched one.
std::vector<drawn_cel> cels_drawn(const film_record &r, const BITMAP *target)
{
    std::vector<drawn_cel> out;
    for (const sheet_draw &d : r.draws)
        if (d.src == sprite_sheet && d.dst == target)
            out.push_back({cel_name(d.sx, d.sy, d.sw, d.sh), d.dx, d.dy});
    return out;
}

namespace {

// e.a is a number to print for a rest or a fade, but an index into SOUND_CUES for a cue. script_of
// matches "tick" and "present" literally, so the wording must change in both places.
std::string describe(const stage_event &e)
{
    switch (e.kind) {
    case stage_event_kind::rest: return "wait " + std::to_string(e.a);
    case stage_event_kind::frame_step: return "tick";
    case stage_event_kind::cue: {
        const cue_row &row = SOUND_CUES[e.a];
        return "cue " + std::to_string(row.sample) + " " + std::to_string(row.volume) + " " +
               std::to_string(row.pan) + " " + std::to_string(row.frequency);
    }
    case stage_event_kind::set_palette: return "palette " + palette_name(e.palette);
    case stage_event_kind::fade:
        return "fade " + palette_name(e.from) + ">" + palette_name(e.palette) + " " + std::to_string(e.a);
    case stage_event_kind::present: return "present";
    }
    return "?";
}

// The target is tested first, so a title strip drawn off screen is "compose" too.
std::string describe(const sheet_draw &d)
{
    if (d.dst != screen)
        return "compose";
    if (d.src == title_picture)
        return "strip";
    return std::string(d.masked ? "masked " : "blit ") + cel_name(d.sx, d.sy, d.sw, d.sh) + " " +
           std::to_string(d.dx) + "," + std::to_string(d.dy);
}

// The events and the draws in the order they happened.
std::vector<std::string> words_of(const film_record &r)
{
    std::vector<std::string> words;
    std::size_t next_draw = 0;
    // Runs one past the last event to pick up draws made after it. With two events and draws
    // stamped 0, 2, 2 the order is draw, event, event, draw, draw.
    for (std::size_t i = 0; i <= r.events.size(); ++i) {
        for (; next_draw < r.draws.size() && r.draws[next_draw].before_event <= i; ++next_draw)
            words.push_back(describe(r.draws[next_draw]));
        if (i < r.events.size())
            words.push_back(describe(r.events[i]));
    }
    return words;
}

}  // namespace

std::vector<std::string> script_of(const film_record &r)
{
    // Composing draws fold into the step that shows them: "frame" is a
    // frame step (compose, tick, present), "zoom frame" presents before
    // its tick, "still" is presented with no tick at all.
    const std::vector<std::string> words = words_of(r);
    std::vector<std::string> steps;
    bool composing = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string d = words[i];
        if (d == "compose") {
            composing = true;
            continue;
        }
        // Empty after the last word, so no pair matches there.
        const std::string next = i + 1 < words.size() ? words[i + 1] : "";
        if (composing && d == "tick" && next == "present") {
            d = "frame";
            ++i;
        } else if (composing && d == "present" && next == "tick") {
            d = "zoom frame";
            ++i;
        } else if (composing && d == "present") {
            d = "still";
        } else if (d == "strip" && next == "tick") {
            ++i;
        }
        // Any other step ends the composition: compose, cue, present gives the cue and a plain
        // "present", not "still".
        composing = false;
        if (!steps.empty()) {
            // Runs of the same step become one line: "frame x345".
            std::string &last = steps.back();
            // The count is read back from the text: "frame x3" splits into "frame" and 3, and
            // becomes "frame x4". Only the three listed steps fold, so two equal waits stay two
            // lines.
            const auto mark = last.rfind(" x");
            const std::string base = mark == std::string::npos ? last : last.substr(0, mark);
            if (base == d && (d == "frame" || d == "zoom frame" || d == "strip")) {
                const int n = mark == std::string::npos ? 1 : std::stoi(last.substr(mark + 2));
                last = d + " x" + std::to_string(n + 1);
                continue;
            }
        }
        steps.push_back(d);
    }
    return steps;
}

::testing::AssertionResult same_script(const std::vector<std::string> &script,
                                       const std::vector<std::string> &expected)
{
    const auto quoted = [](const std::vector<std::string> &steps, std::size_t i) {
        return i < steps.size() ? "\"" + steps[i] + "\"" : std::string("the end");
    };
    // Going to the longer length makes a missing or extra step fail too: a fourth step where three
    // were expected reads "step 4 of 3", expected the end. Everything before i has matched, so
    // expected[i - 1] exists.
    for (std::size_t i = 0; i < std::max(script.size(), expected.size()); ++i)
        if (i >= script.size() || i >= expected.size() || script[i] != expected[i])
            return ::testing::AssertionFailure()
                   << "step " << i + 1 << " of " << expected.size() << " is " << quoted(script, i) << ", expected "
                   << quoted(expected, i) << (i > 0 ? " (after \"" + expected[i - 1] + "\")" : std::string());
    return ::testing::AssertionSuccess();
}

// Row first, then column. Indexing is by byte, so this suits 8-bit memory bitmaps only, and x and
// y must lie inside: unlike getpixel, nothing checks them.
int pixel(const BITMAP *b, int x, int y)
{
    return b->line[y][x];
}
