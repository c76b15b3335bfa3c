// The film's sound cues, one named row each: which sample, and how it plays.
#pragma once

#include "resources/datafile_layout.h"

// The samples by their role; each name stands for the sample's position in
// the datafile.
constexpr int MARKER_SOUND = DAT_SAMPLE_0;
constexpr int SLIDER_SOUND = DAT_SAMPLE_1;
constexpr int WALKER_SOUND = DAT_SAMPLE_2;
constexpr int BREAK_UP_SOUND = DAT_SAMPLE_3;
constexpr int TITLE_SOUND = DAT_SAMPLE_4;
constexpr int LEAVING_SOUND = DAT_SAMPLE_5;
constexpr int HALT_SOUND = DAT_SAMPLE_6;   // slowed down, also the opening's second sound
constexpr int SHAKE_SOUND = DAT_SAMPLE_7;

enum cue_name {
    TITLE_APPEARS,
    TITLE_GONG,          // starts together with TITLE_APPEARS
    WALKER_ENTERS,       // every visit
    SLIDER_ENTERS,       // every visit
    MARKER_CHIMES,       // every visit's stamp, and the finale between its zooms
    ARRIVAL_HALTS,       // the newcomer at rest (second act), the crosser's halt (fifth act)
    BREAK_UP_COMING,     // third and fifth acts
    PIECE_LEAVES,        // third and fifth acts
    LEFT_PIECE_DASHES,   // third act: the newcomer's left piece
    CROSSER_CROSSES,     // fifth act
    SHAKE_BEGINS,        // fifth act
    CUE_COUNT
};

struct cue_row {
    cue_name cue;
    const char *name;   // the cue's name, as tests and traces give it
    int sample;         // datafile position
    int volume;         // 0 to 255
    int pan;            // 0 left, 128 centre, 255 right
    int frequency;      // thousandths of the recorded rate; no cue loops
};

// Row i is cue i (checked below).
constexpr cue_row SOUND_CUES[] = {
//   cue                 name                 sample          volume pan  frequency
    {TITLE_APPEARS,      "TITLE_APPEARS",     TITLE_SOUND,    255,   128, 1000},
    {TITLE_GONG,         "TITLE_GONG",        HALT_SOUND,     255,   128, 255},    // about a quarter speed, low
    {WALKER_ENTERS,      "WALKER_ENTERS",     WALKER_SOUND,   255,   205, 1000},   // right of centre
    {SLIDER_ENTERS,      "SLIDER_ENTERS",     SLIDER_SOUND,   255,   50,  1000},   // left of centre
    {MARKER_CHIMES,      "MARKER_CHIMES",     MARKER_SOUND,   255,   128, 1000},
    {ARRIVAL_HALTS,      "ARRIVAL_HALTS",     HALT_SOUND,     255,   70,  1000},
    {BREAK_UP_COMING,    "BREAK_UP_COMING",   BREAK_UP_SOUND, 255,   70,  1000},
    {PIECE_LEAVES,       "PIECE_LEAVES",      LEAVING_SOUND,  255,   128, 500},
    {LEFT_PIECE_DASHES,  "LEFT_PIECE_DASHES", WALKER_SOUND,   255,   205, 2000},
    {CROSSER_CROSSES,    "CROSSER_CROSSES",   LEAVING_SOUND,  200,   128, 100},    // a tenth: a low rumble
    {SHAKE_BEGINS,       "SHAKE_BEGINS",      SHAKE_SOUND,    255,   70,  750},
};

constexpr bool every_cue_has_its_row()
{
    int row = 0;
    for (const cue_row &r : SOUND_CUES)
        if (r.cue != row++)
            return false;
    return row == CUE_COUNT;
}
static_assert(every_cue_has_its_row(), "SOUND_CUES must hold one row per cue, in the order of cue_name");

// Starts the cue's sample once and returns at once; the library mixes it
// while the film goes on.
void sound_cue(cue_name cue);
