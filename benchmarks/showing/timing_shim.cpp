// Preloaded into the real player: times every call that makes up a
// showing (rests, fades, palette sets, presents, reveal strips) and, when
// the process ends, writes where the time went to $VARO_TIMING_REPORT.

#include <allegro.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using clock_type = std::chrono::steady_clock;

struct bucket {
    const char *name;
    double seconds;
    long calls;
};

// Each value is an index into the buckets array below, so the two must keep the same order.
// BUCKETS comes last and gives the array its size.
enum { TICKS, PAUSES, FADES, SET_PALETTES, PRESENTS, STRIPS, BUCKETS };
bucket buckets[BUCKETS] = {{"film ticks (rest 1 ms)", 0, 0}, {"pauses (longer rests)", 0, 0},
                           {"fades", 0, 0},           {"palette sets", 0, 0},
                           {"presents", 0, 0},        {"reveal strips", 0, 0}};
clock_type::time_point first_call, last_call, first_picture;
bool started = false, pictured = false;
int depth = 0;   // calls the library makes inside a timed call (a fade's rests) count with it

// RTLD_NEXT looks the name up in the objects loaded after this one, which finds the library's own
// function. Calling it by its plain name would come back to the wrapper here.
template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct timed {
    int which;
    clock_type::time_point t0 = clock_type::now();
    explicit timed(int w) : which(w)
    {
        ++depth;
        if (!started) {
            started = true;
            first_call = t0;
        }
    }
    // Only the outermost timed call is booked. When a fade calls rest, depth goes from 1 to 2 and
    // back to 1, so the inner destructor returns early and the time is added once, to the fade.
    ~timed()
    {
        if (--depth > 0)
            return;
        last_call = clock_type::now();
        buckets[which].seconds += std::chrono::duration<double>(last_call - t0).count();
        ++buckets[which].calls;
    }
};

double since_process_start(clock_type::time_point t)
{
    // The film's own clock starts at the shim's load; close enough to exec.
    static const clock_type::time_point loaded = clock_type::now();
    return std::chrono::duration<double>(t - loaded).count();
}

struct reporter {
    // The first call fixes the static start time, so it has to happen at load. Otherwise the
    // destructor's call would be the first, and the first picture would come out as earlier than
    // the start.
    reporter() { since_process_start(clock_type::now()); }
    ~reporter()
    {
        const char *path = std::getenv("VARO_TIMING_REPORT");
        FILE *out = path ? std::fopen(path, "w") : nullptr;
        if (!out)
            return;
        std::fprintf(out, "first picture after start: %.3f s\n", since_process_start(first_picture));
        // This span includes the time between timed calls, so it can exceed the sum of the
        // buckets.
        std::fprintf(out, "film from first step to last: %.3f s\n",
                     std::chrono::duration<double>(last_call - first_call).count());
        for (const bucket &b : buckets)
            std::fprintf(out, "%-24s %8.3f s  %6ld calls\n", b.name, b.seconds, b.calls);
        std::fclose(out);
    }
} report_at_exit;

}  // namespace

extern "C" {

void rest(unsigned int ms)
{
    // Looked up once, and before the timer starts, so that the lookup isn't counted as resting.
    static auto real = next<void (*)(unsigned)>("rest");
    timed t(ms <= 1 ? TICKS : PAUSES);
    real(ms);
}

void fade_from(const RGB *from, const RGB *to, int speed)
{
    static auto real = next<void (*)(const RGB *, const RGB *, int)>("fade_from");
    timed t(FADES);
    real(from, to, speed);
}

void fade_out(int speed)
{
    static auto real = next<void (*)(int)>("fade_out");
    timed t(FADES);
    real(speed);
}

void set_palette(const RGB *p)
{
    static auto real = next<void (*)(const RGB *)>("set_palette");
    timed t(SET_PALETTES);
    real(p);
}

void blit(BITMAP *s, BITMAP *d, int sx, int sy, int dx, int dy, int w, int h)
{
    static auto real = next<void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int)>("blit");
    // Only copies to the screen count as presents. Copies between other bitmaps pass straight
    // through, untimed.
    if (d != screen) {
        real(s, d, sx, sy, dx, dy, w, h);
        return;
    }
    timed t(PRESENTS);
    real(s, d, sx, sy, dx, dy, w, h);
}

void stretch_blit(BITMAP *s, BITMAP *d, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
{
    static auto real =
        next<void (*)(BITMAP *, BITMAP *, int, int, int, int, int, int, int, int)>("stretch_blit");
    if (d != screen) {
        real(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
        return;
    }
    // Taken once, just before the first strip is drawn to the screen.
    if (!pictured) {
        pictured = true;
        first_picture = clock_type::now();
    }
    timed t(STRIPS);
    real(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
}

}  // extern "C"
