/*
 * Merges two lists ordered by time, the scenes and the captions, into one wrapped text. For each
 * scene inside the output, the captions due earlier are written first, then the scene's title and
 * description; the captions left over follow the last scene. Scene times are moved from the film's
 * clock to the output's, which the captions already use.
 */
#include "film_transcript.h"

#include <algorithm>
#include <cstdio>

#include "film/scene_descriptions.h"

namespace {

constexpr std::size_t WIDTH = 76;
const std::string INDENT(8, ' ');

// Cuts to the tenth instead of rounding: 83456 ms gives 1:23.4.
std::string when(std::int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(ms / 60000),
                  static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10));
    return text;
}

// "m:ss.s", padded to the indent, as the lead of an entry's first line.
std::string lead(std::int64_t ms)
{
    std::string text = when(ms);
    text.resize(INDENT.size(), ' ');
    return text;
}

// `words` after `text`, the first line's lead, wrapped under it.
std::string entry(std::string text, const std::string &words)
{
    std::size_t column = text.size();
    std::size_t at = 0;
    bool first = true;
    while (at < words.size()) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(at, end - at);
        // The 1 is the space before the word: at column 70 a word of 5 still fits, one of 6 wraps.
        // The first word stays beside the lead whatever its length.
        if (!first && column + 1 + word.size() > WIDTH) {
            text += "\n" + INDENT;
            column = INDENT.size();
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
        at = end + 1;
    }
    return text + "\n";
}

}  // namespace

std::string film_transcript(const std::vector<std::int64_t> &scene_starts,
                            const std::vector<caption_span> &captions, std::int64_t from_us, std::int64_t end_us)
{
    std::string text = "VARO TESSIK: what is seen and heard\n";
    std::size_t next_caption = 0;
    // next_caption is kept between calls, so each caption is written once; this relies on captions
    // being in order of start_ms.
    auto captions_before = [&](std::int64_t ms) {
        for (; next_caption < captions.size() && captions[next_caption].start_ms < ms; ++next_caption)
            text += entry(lead(captions[next_caption].start_ms), captions[next_caption].words);
    };
    const std::int64_t from_ms = (from_us + 500) / 1000, end_ms = (end_us + 500) / 1000;
    const std::size_t scenes = std::min(scene_starts.size(), std::size(SCENE_DESCRIPTIONS));
    for (std::size_t i = 0; i < scenes; ++i) {
        const std::int64_t start_ms = (scene_starts[i] + 500) / 1000;
        const std::int64_t next_ms = i + 1 < scenes ? (scene_starts[i + 1] + 500) / 1000 : end_ms;
        // Both ends are half-open: a scene ending just as the output starts is left out.
        if (next_ms <= from_ms || start_ms >= end_ms)
            continue;   // outside the output
        // A scene already running when the output starts is listed at 0:00.0.
        const std::int64_t shown_ms = std::max(start_ms, from_ms) - from_ms;
        // A caption starting in the same millisecond as the scene comes after its description.
        captions_before(shown_ms);
        const scene_description &d = SCENE_DESCRIPTIONS[i];
        text += "\n" + entry(lead(shown_ms), d.title) + entry(INDENT, d.seen) + "\n";
    }
    // The added 1 lets in a caption that starts, once rounded, exactly at the end.
    captions_before(end_ms - from_ms + 1);
    return text;
}
