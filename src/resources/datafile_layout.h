// What data.varo holds at each position. The film reaches every object by
// its position, never by its name.
#pragma once

constexpr int DAT_SAMPLE_0 = 0;        // the marker's stamp; the pause between the finale's zooms
constexpr int DAT_SAMPLE_1 = 1;        // the slider's entry
constexpr int DAT_SAMPLE_2 = 2;        // the walker's entry; the left piece's dash at double rate
constexpr int DAT_SAMPLE_3 = 3;        // before each break-up
constexpr int DAT_SAMPLE_4 = 4;        // first sound of the opening
constexpr int DAT_SAMPLE_5 = 5;        // pieces leaving; the crosser's arrival at a tenth of its rate
constexpr int DAT_SAMPLE_6 = 6;        // second sound of the opening; the halts
constexpr int DAT_SAMPLE_7 = 7;        // under the shake
constexpr int DAT_SHEET = 8;           // 8-bit sprite sheet, every backdrop and sprite
constexpr int DAT_FILM_PALETTE = 9;    // colours of the acts and the finale
constexpr int DAT_TITLE_PICTURE = 10;  // 8-bit title picture, 640 by 480 shown
constexpr int DAT_TITLE_PALETTE = 11;  // colours of the title picture

constexpr int FILM_OBJECT_COUNT = 12;
constexpr int FILM_SAMPLE_COUNT = 8;

enum class object_kind { sample, bitmap, palette };

// The kind each position must hold, in file order.
constexpr object_kind film_object_kinds[FILM_OBJECT_COUNT] = {
    object_kind::sample, object_kind::sample, object_kind::sample, object_kind::sample,
    object_kind::sample, object_kind::sample, object_kind::sample, object_kind::sample,
    object_kind::bitmap, object_kind::palette, object_kind::bitmap, object_kind::palette,
};

// Smallest bitmaps the film can draw from without reading outside them.
constexpr int SHEET_MIN_WIDTH = 3363 + 640;
constexpr int SHEET_MIN_HEIGHT = 309 + 173;
constexpr int TITLE_MIN_WIDTH = 640;
constexpr int TITLE_MIN_HEIGHT = 480;

// The file is looked up by bare name, in the current working directory.
constexpr const char *FILM_DATAFILE_NAME = "data.varo";
