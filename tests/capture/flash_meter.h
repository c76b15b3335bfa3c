// Counts flashes in a run of pictures as WCAG 2.3.1 defines them: a flash
// is a pair of opposing changes, general (relative luminance) or red
// (saturated red), and it counts where the pixels that change together, in
// the same picture and the same way, cover the flash area threshold of a
// field of view. Beside that, how often the pixels covering the threshold
// each changed, whether together or not: a moving or stretching picture of
// fine detail shimmers that way without flashing.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <vector>

constexpr int FIELD_STEP = 8;

struct flash_finding {
    int flashes = 0;           // in the one-second span ending at `frame`
    std::int64_t frame = -1;   // the picture that span ends at (-1: no flash anywhere)
    int x = 0, y = 0;          // the window of the field where they covered the threshold
};

class flash_meter {
public:
    // Pictures of width by height at `fps`; `field_w` by `field_h` is a 10 degree
    // field of view in pixels, of which a quarter is the flash area threshold.
    flash_meter(int width, int height, int fps, int field_w, int field_h);
    // The next picture: rows of 8-bit indices into `palette` (6-bit levels).
    void add(const unsigned char *const *rows, const RGB *palette);

    flash_finding worst_general() const { return general_.together; }
    flash_finding worst_red() const { return red_.together; }
    // Flashes of each pixel on its own, over the threshold's area.
    flash_finding worst_general_any_phase() const { return general_.worst; }

private:
    struct kind {
        std::vector<float> reference;   // the value at each pixel's last turn
        std::vector<std::int8_t> trend; // +1 rising, -1 falling, 0 not yet moved
        std::vector<std::uint8_t> saturated;   // red: the reference was a saturated red
        std::vector<std::uint8_t> recent;      // changes within the last second
        std::vector<std::vector<std::int32_t>> changed;   // a second of pictures: who changed in each
        std::vector<std::int32_t> at_least;    // pixels with at least n recent changes
        flash_finding worst;
        // Per field, from its top left corner every FIELD_STEP pixels: the
        // pictures where its pixels changed together in the last second.
        std::vector<std::vector<std::int64_t>> field_changes;
        std::vector<std::int8_t> field_trend;
        flash_finding together;
    };
    void measure(kind &k, std::int64_t frame);
    void measure_together(kind &k, std::int64_t frame);
    int fields_across_ = 0, fields_down_ = 0;
    int width_, height_, fps_, field_w_, field_h_;
    std::int64_t frames_ = 0;
    kind general_, red_;
};
