/*
 * Turns timed captions into WebVTT text, with caption_span as the form passed between the steps.
 * captions_between cuts the captions to a stretch of the film and moves them to the output's
 * clock; one_at_a_time, for a subtitle track, then splits overlapping ones; webvtt writes out
 * either result. Nothing is kept between calls.
 */
#include "caption_track.h"

#include <algorithm>
#include <cstdio>

namespace {

// Halves go up for times from 0: 1499 gives 1, 1500 gives 2.
std::int64_t nearest_ms(std::int64_t us)
{
    return (us + 500) / 1000;
}

// "hh:mm:ss.ttt", as WebVTT gives times.
std::string timestamp(std::int64_t ms)
{
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return text;
}

}  // namespace

std::vector<caption_span> captions_between(const std::vector<timed_caption> &captions, std::int64_t from_us,
                                           std::int64_t end_us)
{
    // In milliseconds of the film's clock, then moved to the output's.
    std::vector<caption_span> spans;
    const std::int64_t first_ms = nearest_ms(from_us), last_ms = nearest_ms(end_us);
    for (const timed_caption &c : captions) {
        const std::int64_t start_ms = nearest_ms(c.at_us);
        // Cutting at the output's end leaves a caption that starts there or later with no length,
        // and the test below drops it.
        const std::int64_t end_ms =
            std::min(last_ms, start_ms + nearest_ms(std::max(c.sounds_us, CAPTION_LEAST_US)));
        // With the output starting at 2000 ms, a caption up from 1500 to 2500 becomes 0 to 500.
        const std::int64_t shown_from = std::max(first_ms, start_ms);
        if (end_ms > shown_from)
            spans.push_back({shown_from - first_ms, end_ms - first_ms, c.words});
    }
    return spans;
}

std::vector<caption_span> one_at_a_time(const std::vector<caption_span> &captions)
{
    std::vector<std::int64_t> moments;
    for (const caption_span &c : captions)
        moments.insert(moments.end(), {c.start_ms, c.end_ms});
    std::sort(moments.begin(), moments.end());
    moments.erase(std::unique(moments.begin(), moments.end()), moments.end());
    std::vector<caption_span> stretches;
    for (std::size_t i = 0; i + 1 < moments.size(); ++i) {
        std::string lines;
        // No caption starts or ends inside a stretch, so each covers all of it or none: 0-1000 and
        // 500-1500 give 0-500, 500-1000 with both, and 1000-1500.
        for (const caption_span &c : captions)
            if (c.start_ms <= moments[i] && c.end_ms >= moments[i + 1])
                lines += (lines.empty() ? "" : "\n") + c.words;
        if (!lines.empty())
            stretches.push_back({moments[i], moments[i + 1], lines});
    }
    return stretches;
}

std::string webvtt(const std::vector<caption_span> &captions)
{
    std::string text = "WEBVTT\n";
    int number = 0;
    for (const caption_span &c : captions)
        text += "\n" + std::to_string(++number) + "\n" + timestamp(c.start_ms) + " --> " + timestamp(c.end_ms) +
                "\n" + c.words + "\n";
    return text;
}
