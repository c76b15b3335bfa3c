#include "flash_meter.h"

#include <algorithm>
#include <cmath>

#include "virtual_stage/screen_colours.h"

namespace {

constexpr int MOST_COUNTED = 250;   // changes a pixel can hold in one second

// sRGB level (0-255) as linear light, as relative luminance takes it.
double linear(unsigned char level)
{
    const double c = level / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

flash_meter::flash_meter(int width, int height, int fps, int field_w, int field_h)
    : width_(width), height_(height), fps_(fps), field_w_(field_w), field_h_(field_h)
{
    fields_across_ = (width - field_w) / FIELD_STEP + 1;
    fields_down_ = (height - field_h) / FIELD_STEP + 1;
    for (kind *k : {&general_, &red_}) {
        k->field_changes.assign(static_cast<std::size_t>(fields_across_) * fields_down_, {});
        k->field_trend.assign(k->field_changes.size(), 0);
        const auto n = static_cast<std::size_t>(width) * height;
        k->reference.assign(n, 0);
        k->trend.assign(n, 0);
        k->saturated.assign(n, 0);
        k->recent.assign(n, 0);
        k->changed.assign(static_cast<std::size_t>(fps), {});
        k->at_least.assign(MOST_COUNTED + 1, 0);
    }
}

void flash_meter::add(const unsigned char *const *rows, const RGB *palette)
{
    // Per colour: relative luminance; the red value (R - G - B) x 320, at
    // least 0; whether it is a saturated red, R / (R + G + B) >= 0.8.
    float luminance[256], redness[256];
    bool saturated[256];
    for (int i = 0; i < 256; ++i) {
        const double r = linear(widened(palette[i].r)), g = linear(widened(palette[i].g)),
                     b = linear(widened(palette[i].b));
        luminance[i] = static_cast<float>(0.2126 * r + 0.7152 * g + 0.0722 * b);
        redness[i] = static_cast<float>(std::max(0.0, (r - g - b) * 320));
        saturated[i] = r + g + b > 0 && r / (r + g + b) >= 0.8;
    }
    const std::int64_t frame = frames_++;
    for (kind *k : {&general_, &red_}) {
        // The changes of a second ago leave the count.
        std::vector<std::int32_t> &slot = k->changed[static_cast<std::size_t>(frame % fps_)];
        for (std::int32_t p : slot)
            --k->at_least[k->recent[p]--];
        slot.clear();
    }
    const bool first = frame == 0;
    for (int y = 0; y < height_; ++y) {
        const unsigned char *row = rows[y];
        for (int x = 0; x < width_; ++x) {
            const int p = y * width_ + x;
            const unsigned char c = row[x];
            for (int which = 0; which < 2; ++which) {
                kind &k = which == 0 ? general_ : red_;
                const float v = which == 0 ? luminance[c] : redness[c];
                float &ref = k.reference[p];
                if (first) {
                    ref = v;
                    k.saturated[p] = saturated[c];
                    continue;
                }
                std::int8_t &trend = k.trend[p];
                if (trend != 0 && (v - ref) * trend > 0) {
                    ref = v;   // further the same way: the same change goes on
                    k.saturated[p] = saturated[c];
                    continue;
                }
                // A change of 10 % of the most luminance, where the darker
                // end is below 0.8; or of more than 20 in the red value,
                // with a saturated red at one end.
                const bool change = which == 0 ? std::fabs(v - ref) >= 0.1f && std::min(v, ref) < 0.8f
                                               : std::fabs(v - ref) > 20.0f && (saturated[c] || k.saturated[p]);
                if (!change)
                    continue;
                trend = v > ref ? 1 : -1;
                ref = v;
                k.saturated[p] = saturated[c];
                if (k.recent[p] < MOST_COUNTED) {
                    ++k.at_least[++k.recent[p]];
                    k.changed[static_cast<std::size_t>(frame % fps_)].push_back(p);
                }
            }
        }
    }
    for (kind *k : {&general_, &red_}) {
        measure(*k, frame);
        measure_together(*k, frame);
    }
}

// A field's pixels changed together in this picture where those that
// changed the same way cover the threshold; its flashes are the pairs of
// such changes, each the opposite of the one before, within a second.
void flash_meter::measure_together(kind &k, std::int64_t frame)
{
    const std::int64_t threshold = static_cast<std::int64_t>(field_w_) * field_h_ / 4;
    const std::vector<std::int32_t> &now = k.changed[static_cast<std::size_t>(frame % fps_)];
    const auto row = static_cast<std::size_t>(width_ + 1);
    std::vector<std::int32_t> rising, falling;
    if (static_cast<std::int64_t>(now.size()) >= threshold) {
        rising.assign(row * (height_ + 1), 0);
        falling.assign(row * (height_ + 1), 0);
        for (std::int32_t p : now)
            (k.trend[p] > 0 ? rising : falling)[(p / width_ + 1) * row + p % width_ + 1] = 1;
        for (std::vector<std::int32_t> *sum : {&rising, &falling})
            for (int y = 1; y <= height_; ++y)
                for (int x = 1; x <= width_; ++x)
                    (*sum)[y * row + x] += (*sum)[(y - 1) * row + x] + (*sum)[y * row + x - 1] -
                                           (*sum)[(y - 1) * row + x - 1];
    }
    for (int fy = 0; fy < fields_down_; ++fy)
        for (int fx = 0; fx < fields_across_; ++fx) {
            const auto f = static_cast<std::size_t>(fy * fields_across_ + fx);
            std::vector<std::int64_t> &changes = k.field_changes[f];
            while (!changes.empty() && changes.front() <= frame - fps_)
                changes.erase(changes.begin());
            if (rising.empty())
                continue;
            const int x = fx * FIELD_STEP, y = fy * FIELD_STEP;
            auto in_field = [&](const std::vector<std::int32_t> &sum) {
                return sum[(y + field_h_) * row + x + field_w_] - sum[y * row + x + field_w_] -
                       sum[(y + field_h_) * row + x] + sum[y * row + x];
            };
            const std::int64_t up = in_field(rising), down = in_field(falling);
            const std::int8_t trend = up >= threshold && up >= down ? 1 : down >= threshold ? -1 : 0;
            if (trend == 0 || trend == k.field_trend[f])
                continue;   // no change, or more of the same
            k.field_trend[f] = trend;
            changes.push_back(frame);
            const int flashes = static_cast<int>(changes.size() / 2);
            if (flashes > k.together.flashes)
                k.together = {flashes, frame, x, y};
        }
}

// The most flashes in the second ending at this picture that pixels
// covering the threshold in one field all made.
void flash_meter::measure(kind &k, std::int64_t frame)
{
    const std::int64_t threshold = static_cast<std::int64_t>(field_w_) * field_h_ / 4;
    // A count the whole screen does not reach anywhere cannot fill a field.
    int flashes = k.worst.flashes + 1;
    while (2 * flashes <= MOST_COUNTED && k.at_least[2 * flashes] >= threshold) {
        // Pixels with that many changes, summed over every field.
        std::vector<std::int32_t> sum(static_cast<std::size_t>(width_ + 1) * (height_ + 1), 0);
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                sum[(y + 1) * (width_ + 1) + x + 1] = sum[y * (width_ + 1) + x + 1] + sum[(y + 1) * (width_ + 1) + x] -
                                                      sum[y * (width_ + 1) + x] +
                                                      (k.recent[y * width_ + x] >= 2 * flashes ? 1 : 0);
        bool found = false;
        for (int y = 0; y + field_h_ <= height_ && !found; ++y)
            for (int x = 0; x + field_w_ <= width_ && !found; ++x) {
                const auto at = [&](int cx, int cy) { return sum[cy * (width_ + 1) + cx]; };
                if (at(x + field_w_, y + field_h_) - at(x, y + field_h_) - at(x + field_w_, y) + at(x, y) >=
                    threshold) {
                    k.worst = {flashes, frame, x, y};
                    found = true;
                }
            }
        if (!found)
            break;
        ++flashes;
    }
}
