/*
 * Turns a position in the film's time into a report on stderr. begin_progress sets the window and
 * the starting clock that show_progress measures against, so it has to come first. show_progress
 * then either rewrites one line in place or prints a line for each new tenth, and end_progress
 * blanks the line in place.
 */
#include "progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

progress_form form_now = progress_form::none;
std::int64_t window_start = 0;
std::int64_t window_length = 1;
clock_type::time_point started;
clock_type::time_point last_shown;
int tenths_told = 0;
constexpr auto INTERVAL = std::chrono::milliseconds(200);
// The signal watcher may clear the line too, from its own thread.
std::atomic<int> widest{0};

// Rounds up before choosing the unit, so 59.2 s becomes 60 and reads "1 min 00 s left", not "60 s
// left".
std::string time_left(double seconds)
{
    char text[48];
    const long long whole = std::llround(std::ceil(seconds));
    if (whole < 60)
        std::snprintf(text, sizeof text, "%lld s left", std::max(1LL, whole));
    else if (whole < 3600)
        std::snprintf(text, sizeof text, "%lld min %02lld s left", whole / 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld h %02lld min left", whole / 3600, whole / 60 % 60);
    return text;
}

}  // namespace

std::string progress_text(double done, std::int64_t pictures, double elapsed_s)
{
    done = std::clamp(done, 0.0, 1.0);
    char text[128];
    int n = std::snprintf(text, sizeof text, "%d%% of the film", static_cast<int>(std::floor(done * 100.0)));
    // Rates and what is left mean something once some time has passed.
    if (elapsed_s >= 0.05) {
        if (pictures >= 0)
            n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %.0f pictures a second",
                               static_cast<double>(pictures) / elapsed_s);
        // Assumes the pace so far holds: 10 s spent on 0.25 of the film leaves 10 * 0.75 / 0.25 =
        // 30 s. At 0 the division has no meaning.
        if (done > 0.0 && done < 1.0)
            std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ", %s",
                          time_left(elapsed_s * (1.0 - done) / done).c_str());
    }
    return text;
}

progress_form progress_form_for(bool quiet)
{
    if (quiet)
        return progress_form::none;
    return isatty(STDERR_FILENO) == 1 ? progress_form::in_place : progress_form::plain_lines;
}

void begin_progress(progress_form form, std::int64_t start_us, std::int64_t end_us)
{
    form_now = form;
    window_start = start_us;
    // At least 1, as show_progress divides by it even for an empty window.
    window_length = std::max<std::int64_t>(1, end_us - start_us);
    started = clock_type::now();
    // One interval back, so that the first report is not held up.
    last_shown = started - INTERVAL;
    tenths_told = 0;
    widest = 0;
}

void show_progress(std::int64_t film_us, std::int64_t pictures)
{
    if (form_now == progress_form::none)
        return;
    const auto now = clock_type::now();
    const double done = static_cast<double>(film_us - window_start) / static_cast<double>(window_length);
    const double elapsed = std::chrono::duration<double>(now - started).count();
    if (form_now == progress_form::plain_lines) {
        // A long pause may pass more than one tenth at once: each has its line.
        const int tenths = std::clamp(static_cast<int>(std::floor(done * 10.0 + 1e-9)), 0, 10);
        // A jump from 0.18 to 0.42 prints 20%, 30% and 40%; a call within the same tenth prints
        // nothing.
        while (tenths_told < tenths) {
            ++tenths_told;
            std::fprintf(stderr, "varo-capture: %s\n", progress_text(tenths_told / 10.0, pictures, elapsed).c_str());
        }
        return;
    }
    // A finished film gets past the interval, so the last report shows 100%.
    if (now - last_shown < INTERVAL && done < 1.0)
        return;
    last_shown = now;
    const std::string text = progress_text(done, pictures, elapsed);
    // Padded over whatever longer line was there before.
    const int width = static_cast<int>(text.size());
    // With 50 columns used before and a text of 43, 7 spaces wipe the old tail.
    std::fprintf(stderr, "\r%s%*s", text.c_str(), std::max(0, widest - width), "");
    if (width > widest)
        widest = width;
    std::fflush(stderr);
}

void end_progress()
{
    if (form_now != progress_form::in_place || widest == 0)
        return;
    // The exchange leaves 0, so a second call finds nothing to clear until another report is
    // shown.
    std::fprintf(stderr, "\r%*s\r", widest.exchange(0), "");
    std::fflush(stderr);
}
