// What each sound cue sounds like, in words, for viewers who cannot hear
// it: one caption per cue, in the order of cue_name. A caption names the
// sound, not what happens on the screen.
#pragma once

#include "sound_cue.h"

struct sound_caption {
    cue_name cue;
    const char *words;   // one line, in square brackets
};

// Row i is cue i (checked below).
constexpr sound_caption SOUND_CAPTIONS[] = {
//   cue                 words
    {TITLE_APPEARS,      "[a fanfare rises to a held chord]"},
    {TITLE_GONG,         "[a deep gong]"},
    {WALKER_ENTERS,      "[springy hops]"},
    {SLIDER_ENTERS,      "[a slide whistle goes up]"},
    {MARKER_CHIMES,      "[a thump and a little chime]"},
    {ARRIVAL_HALTS,      "[a bell rings]"},
    {BREAK_UP_COMING,    "[uh-oh]"},
    {PIECE_LEAVES,       "[a whoosh]"},
    {LEFT_PIECE_DASHES,  "[quick little hops]"},
    {CROSSER_CROSSES,    "[a long low rumble]"},
    {SHAKE_BEGINS,       "[a tin rattle]"},
};

// Every cue has words: not empty, in brackets, on one line.
constexpr bool every_cue_has_its_caption()
{
    int row = 0;
    for (const sound_caption &c : SOUND_CAPTIONS) {
        if (c.cue != row++ || !c.words || c.words[0] != '[')
            return false;
        int length = 0;
        while (c.words[length] && c.words[length] != '\n')
            ++length;
        if (length < 3 || c.words[length] != '\0' || c.words[length - 1] != ']')
            return false;
    }
    return row == CUE_COUNT;
}
static_assert(every_cue_has_its_caption(),
              "SOUND_CAPTIONS must hold one caption per cue, in the order of cue_name, each one line in brackets");
