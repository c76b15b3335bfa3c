#include "progress_line.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

// The signal watcher may clear the line too, from its own thread.
std::atomic<bool> shown_now{false};
std::int64_t film_total = -1;
clock_type::time_point last_shown;
constexpr auto INTERVAL = std::chrono::milliseconds(200);
std::atomic<int> widest{0};

}  // namespace

void begin_progress(bool wanted, std::int64_t film_us_total)
{
    shown_now = wanted && isatty(STDERR_FILENO) == 1;
    film_total = film_us_total;
    last_shown = clock_type::now() - INTERVAL;
    widest = 0;
}

void show_progress(std::int64_t film_us, std::int64_t pictures)
{
    if (!shown_now || clock_type::now() - last_shown < INTERVAL)
        return;
    last_shown = clock_type::now();
    char total[32] = "";
    if (film_total >= 0)
        std::snprintf(total, sizeof total, " of %.1f s", static_cast<double>(film_total) / 1e6);
    char count[40] = "";
    if (pictures >= 0)
        std::snprintf(count, sizeof count, ", %lld pictures", static_cast<long long>(pictures));
    const int width = std::fprintf(stderr, "\rfilm %.1f s%s%s", static_cast<double>(film_us) / 1e6, total, count);
    if (width > widest)
        widest = width;
    std::fflush(stderr);
}

void end_progress()
{
    if (!shown_now || widest == 0)
        return;
    std::fprintf(stderr, "\r%*s\r", widest.exchange(0), "");
    std::fflush(stderr);
}
