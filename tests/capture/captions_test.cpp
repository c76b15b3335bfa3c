// The sounds' captions as varo-capture writes them: one for every cue the
// showing gives, at the cue's moment on the film's clock, with its words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "film/film_objects.h"
#include "film/scene_descriptions.h"
#include "film/sound_captions.h"
#include "virtual_stage/library_mixer.h"
#include "capture_run.h"

namespace {

// One caption block as read_vtt finds it, and also the form in which the test builds what it
// expects. Times are whole milliseconds from the start of the file, and id stays empty when the
// block has none. The order of the fields matters, because expected captions are filled in by
// position.
struct vtt_cue {
    std::int64_t start_ms, end_ms;
    std::string words;   // its lines, joined by newlines
    std::string id;
};

// "hh:mm:ss.ttt" or "mm:ss.ttt".
std::int64_t ms_of(const std::string &stamp)
{
    int h = 0, m = 0, s = 0, ms = 0;
    // Two colons mean the hours are there, so four numbers are read and one is taken off to make 3
    // the right count for both forms. Without hours, h stays 0: "00:01:02.500" and "01:02.500"
    // both give 62500.
    const int fields = std::count(stamp.begin(), stamp.end(), ':') == 2
                           ? std::sscanf(stamp.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) - 1
                           : std::sscanf(stamp.c_str(), "%d:%d.%d", &m, &s, &ms);
    EXPECT_EQ(fields, 3) << stamp;
    return ((std::int64_t{h} * 60 + m) * 60 + s) * 1000 + ms;
}

// The cues of a WebVTT file: blocks after the head, each an optional id,
// its times and its lines.
std::vector<vtt_cue> read_vtt(const std::string &text)
{
    std::vector<vtt_cue> cues;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        // On a last line with no newline, end is npos and substr cuts the oversized count to what
        // is left. A newline that ends the text adds no empty line after it.
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "WEBVTT");
    std::size_t i = 1;
    while (i < lines.size()) {
        if (lines[i].empty()) {
            ++i;
            continue;
        }
        vtt_cue cue;
        // A first line without an arrow is the id, and the line after it is then taken as the
        // times.
        if (lines[i].find(" --> ") == std::string::npos)
            cue.id = lines[i++];
        // An id with nothing after it ends the reading, and that unfinished cue is dropped.
        if (i >= lines.size())
            break;
        const std::string &times = lines[i++];
        const std::size_t arrow = times.find(" --> ");
        EXPECT_NE(arrow, std::string::npos) << times;
        cue.start_ms = ms_of(times.substr(0, arrow));
        cue.end_ms = ms_of(times.substr(arrow + 5));
        // Stops on the blank line that closes the block, which the outer loop then skips.
        for (; i < lines.size() && !lines[i].empty(); ++i)
            cue.words += (cue.words.empty() ? "" : "\n") + lines[i];
        cues.push_back(cue);
    }
    return cues;
}

// Rounds halves up, for times from zero on: 1499 us gives 1 ms and 1500 us gives 2 ms.
std::int64_t nearest_ms(std::int64_t us)
{
    return (us + 500) / 1000;
}

struct excerpt {
    const char *name;
    unsigned seed;
    std::int64_t from_us, to_us;   // to -1: the whole showing
};

// A whole showing, and an excerpt that starts inside a caption (the first
// stamp's chime) and ends inside another (the first "uh-oh").
const excerpt EXCERPTS[] = {
    {"the whole showing, seed 1", 1, 0, -1},
    {"an excerpt, seed 4", 4, 9'500'000, 31'800'000},
};

}  // namespace

// Runs the capture tool, then works out the same captions independently from the trace of a
// showing with the same seed, played in this process, and the film's own sound and caption tables.
// The two lists must agree in order, times, words and numbering.
TEST(captions, each_cue_of_the_showing_has_its_caption_at_its_moment)
{
    for (const excerpt &e : EXCERPTS) {
        SCOPED_TRACE(e.name);
        scratch_folder dir;
        const std::string out = dir.path + "/film.vtt";
        std::vector<std::string> args = {"--quiet", "--seed", std::to_string(e.seed), "--from",
                                         seconds_arg(e.from_us)};
        if (e.to_us >= 0)
            args.insert(args.end(), {"--to", seconds_arg(e.to_us)});
        args.push_back(out);
        const run_result r = run_capture(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        const std::vector<vtt_cue> written = read_vtt(file_bytes(out));

        std::int64_t film_end = 0;
        const std::vector<stage_event> trace = showing_trace(e.seed, 1440, film_end);
        // A whole showing is expected to run 3 s past the film's end, so a late caption may last
        // into that time.
        const std::int64_t end_ms = nearest_ms(e.to_us >= 0 ? e.to_us : film_end + 3'000'000);
        const std::int64_t from_ms = nearest_ms(e.from_us);
        std::vector<vtt_cue> expected;
        for (const stage_event &c : trace) {
            if (c.kind != stage_event_kind::cue)
                continue;
            const cue_row &row = SOUND_CUES[c.a];
            // The sound's length in microseconds at 44100 frames a second, rounded up: 44100
            // frames give 1000000, and a single frame gives 23.
            const std::int64_t sound_us =
                (voice_frames(film_sample_at(row.sample), row.frequency) * 1'000'000 + 44099) / 44100;
            const std::int64_t start = nearest_ms(c.at_us);
            // A caption stays up for its sound but at least one second, and never past the end of
            // the excerpt. A 2 s sound starting at 31500 ms would end at 33500, and is cut to
            // 31800 in the second excerpt.
            const std::int64_t end = std::min(end_ms, start + std::max<std::int64_t>(1000, nearest_ms(sound_us)));
            // Leaves out captions over by --from and those that would start at or after the end,
            // then counts times from --from. With from_ms 9500, a caption from 9000 to 11000 is
            // expected from 0 to 1500.
            if (end > std::max(start, from_ms))
                expected.push_back({std::max(start, from_ms) - from_ms, end - from_ms, SOUND_CAPTIONS[c.a].words, ""});
        }
        // Guards against two short or empty lists agreeing by accident. The size check after it
        // must stop the test, since the loop indexes both lists together.
        ASSERT_GE(expected.size(), e.to_us < 0 ? 20u : 5u);
        ASSERT_EQ(written.size(), expected.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE("caption " + std::to_string(i + 1));
            EXPECT_EQ(written[i].start_ms, expected[i].start_ms);
            EXPECT_EQ(written[i].end_ms, expected[i].end_ms);
            EXPECT_EQ(written[i].words, expected[i].words);
            EXPECT_EQ(written[i].id, std::to_string(i + 1));
        }
        // Also proves that the excerpt really opens inside a caption; otherwise the cutting at
        // --from would go untested.
        if (e.from_us > 0) {
            EXPECT_EQ(written.front().start_ms, 0) << "a caption under way at --from is cut, not left out";
        }
    }
}

// The transcript gives each scene where it begins, and the documents hold
// the same transcript as the tool writes, so neither can go stale.
TEST(captions, the_transcript_gives_each_scene_at_its_start_and_is_the_documents_own)
{
    scratch_folder dir;
    const std::string out = dir.path + "/film.txt";
    const run_result r = run_capture({"--quiet", "--seed", "1", out});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string transcript = file_bytes(out);

    std::int64_t film_end = 0;
    // Played for its side effect: the showing leaves the scene starts in stage_scene_starts, and
    // the returned trace is not needed.
    showing_trace(1, 1440, film_end);
    // Must stop the test on a mismatch, because the loop uses one index for both tables.
    ASSERT_EQ(stage_scene_starts.size(), std::size(SCENE_DESCRIPTIONS));
    for (std::size_t i = 0; i < stage_scene_starts.size(); ++i) {
        const std::int64_t ms = nearest_ms(stage_scene_starts[i]);
        char heading[160];
        // Minutes, seconds and tenths, with the tenths cut rather than rounded: 83456 ms reads
        // 1:23.4. The newlines on both sides make the heading match a whole line only.
        std::snprintf(heading, sizeof heading, "\n%lld:%02lld.%lld  %s\n", static_cast<long long>(ms / 60000),
                      static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms / 100 % 10),
                      SCENE_DESCRIPTIONS[i].title);
        EXPECT_NE(transcript.find(heading), std::string::npos) << heading << " in\n" << transcript;
    }

    const std::string doc = file_bytes(FILM_TRANSCRIPT_DOC);
    const std::size_t begin = doc.find("```text\n");
    ASSERT_NE(begin, std::string::npos);
    // Searches from past the opening fence, whose 8 characters include its newline, so that the
    // fence found is the closing one. The text compared keeps the newline before that fence.
    const std::size_t end = doc.find("```", begin + 8);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(doc.substr(begin + 8, end - begin - 8), transcript)
        << "docs/FILM.md's transcript is not what varo-capture --seed 1 film.txt writes";
}

// An MP4 carries the captions as mov_text and an MKV as WebVTT, one at a
// time as a subtitle track must: each caption of film.vtt is up, among the
// lines shown, from its start to its end, and nothing else is.
TEST(captions, the_videos_carry_them_as_a_subtitle_track)
{
    scratch_folder dir;
    // All three runs share the seed and the excerpt, so the captions file can serve as the
    // reference for both videos.
    const std::vector<std::string> window = {"--quiet", "--seed", "2", "--from", "0.5", "--to", "16"};
    std::vector<std::string> args = window;
    args.push_back(dir.path + "/film.vtt");
    const run_result vtt = run_capture(args);
    ASSERT_EQ(vtt.status, 0) << vtt.errors;
    const std::vector<vtt_cue> captions = read_vtt(file_bytes(dir.path + "/film.vtt"));
    ASSERT_GE(captions.size(), 6u);

    for (const auto &[name, codec] : {std::pair{"film.mp4", "mov_text"}, std::pair{"film.mkv", "webvtt"}}) {
        SCOPED_TRACE(name);
        const std::string out = dir.path + "/" + name;
        args = window;
        args.push_back(out);
        const run_result r = run_capture(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(probe(out, "stream=codec_name", "s"), std::string(codec) + "\n");
        // Has ffmpeg turn either codec back into WebVTT on its standard output, so that read_vtt
        // reads the track as it reads the tool's own file.
        const run_result track =
            run_program({"ffmpeg", "-v", "error", "-i", out, "-map", "0:s", "-c:s", "webvtt", "-f", "webvtt", "-"});
        ASSERT_EQ(track.status, 0) << track.errors;
        const std::vector<vtt_cue> shown = read_vtt(track.output);
        // The text up at one instant, with a cue's end not counted as part of it. The newlines
        // around it let a caption be sought as whole lines, not as part of a longer one.
        auto lines_at = [&](std::int64_t ms) {
            for (const vtt_cue &s : shown)
                if (s.start_ms <= ms && ms < s.end_ms)
                    return "\n" + s.words + "\n";
            return std::string("\n");
        };
        // The first direction: each caption is up at its first and its last millisecond, the last
        // being end_ms - 1.
        for (const vtt_cue &c : captions)
            for (std::int64_t ms : {c.start_ms, c.end_ms - 1}) {
                EXPECT_NE(lines_at(ms).find("\n" + c.words + "\n"), std::string::npos)
                    << c.words << " at " << ms << " ms";
            }
        // The other direction: each line of the track must belong to a caption that lasts at least
        // as long as the track's cue. If A runs from 1000 to 3000 and B from 2000 to 4000, a cue
        // from 2000 to 3000 may hold both lines.
        for (const vtt_cue &s : shown)
            for (std::size_t at = 0; at <= s.words.size();) {
                // The last line has no newline after it, so its end is the end of the words. A cue
                // without words still goes round once, with an empty line to be matched.
                const std::size_t end = std::min(s.words.find('\n', at), s.words.size());
                const std::string line = s.words.substr(at, end - at);
                const bool covered = std::any_of(captions.begin(), captions.end(), [&](const vtt_cue &c) {
                    return c.words == line && c.start_ms <= s.start_ms && s.end_ms <= c.end_ms;
                });
                EXPECT_TRUE(covered) << line << " from " << s.start_ms << " to " << s.end_ms << " ms";
                at = end + 1;
            }
    }
}
