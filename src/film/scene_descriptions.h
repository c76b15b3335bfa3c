// What each scene shows, in words, for viewers who cannot see it: a few
// sentences a scene, keyed by the scene's name in FILM_SCENES and in its
// order. They tell what is seen; the sounds have their own captions.
#pragma once

#include "scenes.h"

// Pairs each scene's name with a title and a text, and proves at compile time that the table
// matches FILM_SCENES row by row. The checks are constexpr, so a scene added, renamed or moved in
// one table alone stops the build. A change to the scenes therefore has to be made in both tables
// together.
struct scene_description {
    const char *scene;   // as FILM_SCENES names it
    const char *title;
    const char *seen;
};

constexpr scene_description SCENE_DESCRIPTIONS[] = {
    {"opening", "The title",
     "The title picture opens out from a thin line down the middle of the screen until it fills it: "
     "VARO TESSIK in gold capitals over a garden at dawn, with the whole cast. It holds, then fades to black."},
    {"act_one", "The meadow",
     "A meadow in the morning fades in. Pip, a round yellow bird, hops in from the right to the middle, "
     "bobbing at an uneven pace, and hops back out the way she came. Sil the snail glides in from the left "
     "and stops, and a red map pin with a gold star is stamped onto the meadow. The meadow fades out."},
    {"act_two", "Varo's garden",
     "Varo's garden and cottage: Pip hops in and out again, Sil glides in and the pin is stamped. The screen "
     "flashes white, and as the white clears Varo, a brown bear in a green waistcoat, stands at the left with "
     "his paw held out. Kessi, a purple caterpillar, rushes in from the right and stops against him. "
     "The garden fades out."},
    {"act_three", "The forest, and Kessi comes apart",
     "The forest, with sunbeams and mushrooms: Pip, Sil and the pin once more. Then the garden again, Varo at "
     "the left and Kessi resting beside him. After a pause Kessi comes apart at the neck: her body slides "
     "slowly off to the lower right, then her head dashes off to the right after it. The garden fades out."},
    {"act_four", "The seaside",
     "A cut to the seaside with its lighthouse: Pip hops in and out, Sil glides in, and the pin is stamped for "
     "the last time. The seaside fades out."},
    {"act_five", "Tok",
     "Tok, a tin robot holding out his hand, walks slowly from right to left along the promenade by the sea "
     "wall until he has gone off the left edge. Then the garden: Tok comes in from the right and halts at Varo, "
     "and the two shake paw and hand so hard that both tremble. Tok walks off to the right without his "
     "forearm. The screen fades to white."},
    {"finale", "The end",
     "The white gives way to a dark screen, and the red pin grows out of nothing a little above the middle: "
     "slowly at first, then, after a pause, fast, until a few of its pixels fill the screen. The picture fades "
     "out, and THE END between two stars is stamped near the bottom right corner."},
};

// Compares text because equal string literals need not share an address, and by hand because
// strcmp is not constexpr in standard C++.
constexpr bool same_name(const char *a, const char *b)
{
    while (*a && *a == *b)
        ++a, ++b;
    // Equal only if both strings ended together: "act" against "act_one" stops with the terminator
    // against '_' and gives false.
    return *a == *b;
}

constexpr bool every_scene_has_its_description()
{
    int row = 0;
    for (const scene_description &d : SCENE_DESCRIPTIONS) {
        // The null test must come first: with one description too many, row reaches the nameless
        // end entry, and same_name would read through null.
        if (!FILM_SCENES[row].name || !same_name(d.scene, FILM_SCENES[row].name) || !*d.title || !*d.seen)
            return false;
        ++row;
    }
    // After seven matching rows, entry 7 must be the nameless end; a name there means a scene
    // without a description.
    return !FILM_SCENES[row].name;
}
static_assert(every_scene_has_its_description(),
              "SCENE_DESCRIPTIONS must describe every scene of FILM_SCENES, in its order");
