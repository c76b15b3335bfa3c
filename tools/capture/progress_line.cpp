#include "progress_line.h"

#include <chrono>
#include <cstdio>

namespace {

using clock_type = std::chrono::steady_clock;

bool shown_now = false;
std::int64_t film_total = 0;
std::int64_t pictures_total = 0;
clock_type::time_point started;
clock_type::time_point last_shown;
constexpr auto INTERVAL = std::chrono::milliseconds(200);

double seconds_since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

}  // namespace

void begin_progress(bool shown, std::int64_t film_us, std::int64_t pictures)
{
    shown_now = shown;
    film_total = film_us;
    pictures_total = pictures;
    started = clock_type::now();
    last_shown = started - INTERVAL;
}

void show_progress(std::int64_t film_us, std::int64_t pictures)
{
    if (!shown_now || clock_type::now() - last_shown < INTERVAL)
        return;
    last_shown = clock_type::now();
    const double elapsed = seconds_since(started);
    char left[40] = "estimating time left";
    if (pictures > 0 && pictures_total > pictures)
        std::snprintf(left, sizeof left, "about %.0f s left",
                      elapsed * static_cast<double>(pictures_total - pictures) / static_cast<double>(pictures));
    std::fprintf(stderr, "\rfilm %6.1f s of %.1f s, %lld of %lld pictures written, %s   ",
                 static_cast<double>(film_us) / 1e6, static_cast<double>(film_total) / 1e6,
                 static_cast<long long>(pictures), static_cast<long long>(pictures_total), left);
    std::fflush(stderr);
}

void end_progress()
{
    if (!shown_now)
        return;
    std::fprintf(stderr, "\r%*s\r", 100, "");
    std::fflush(stderr);
}
