// What data.varo holds at each position. The film reaches every object by
// its position, never by its name.
#pragma once

#include "screen_size.h"
#include "sheet_atlas.h"

constexpr int DAT_SAMPLE_0 = 0;
constexpr int DAT_SAMPLE_1 = 1;
constexpr int DAT_SAMPLE_2 = 2;
constexpr int DAT_SAMPLE_3 = 3;
constexpr int DAT_SAMPLE_4 = 4;
constexpr int DAT_SAMPLE_5 = 5;
constexpr int DAT_SAMPLE_6 = 6;
constexpr int DAT_SAMPLE_7 = 7;
constexpr int DAT_SHEET = 8;
constexpr int DAT_FILM_PALETTE = 9;
constexpr int DAT_TITLE_PICTURE = 10;
constexpr int DAT_TITLE_PALETTE = 11;

enum class object_kind { sample, bitmap, palette };

struct film_object {
    object_kind kind;
    const char *role;   // what the film does with it, in words for people
};

// Row i is the object at position i.
constexpr film_object FILM_OBJECTS[] = {
    {object_kind::sample, "the marker's sound"},
    {object_kind::sample, "the slider's sound"},
    {object_kind::sample, "the walker's sound"},
    {object_kind::sample, "the sound before a break-up"},
    {object_kind::sample, "the opening's first sound"},
    {object_kind::sample, "the sound of pieces leaving"},
    {object_kind::sample, "the opening's second sound"},
    {object_kind::sample, "the sound under the shake"},
    {object_kind::bitmap, "the sprite sheet"},
    {object_kind::palette, "the film palette"},
    {object_kind::bitmap, "the title picture"},
    {object_kind::palette, "the title palette"},
};

constexpr int FILM_OBJECT_COUNT = sizeof FILM_OBJECTS / sizeof FILM_OBJECTS[0];
constexpr int FILM_SAMPLE_COUNT = DAT_SAMPLE_7 + 1;
static_assert(FILM_OBJECT_COUNT == DAT_TITLE_PALETTE + 1, "one row for every position");

// Smallest bitmaps the film can draw from without reading outside them.
constexpr int SHEET_MIN_WIDTH = sheet_extent().w;
constexpr int SHEET_MIN_HEIGHT = sheet_extent().h;
constexpr int TITLE_MIN_WIDTH = SCREEN_W_PX;
constexpr int TITLE_MIN_HEIGHT = SCREEN_H_PX;

// The file is looked up by bare name, in the current working directory.
constexpr const char *FILM_DATAFILE_NAME = "data.varo";
