/* Preloaded into the real player, by the end-to-end tests and by the
 * showing benchmark: notes every library call through which the film
 * shows, sounds, rests or ends something, each with a monotonic time
 * stamp, and the end of every call that takes time. The tests press keys
 * at moments found in the notes and see that nothing is shown or heard
 * once Esc has been honoured, and set a recording of the sound against
 * the cues; the benchmarks add up where the time went and count the
 * sound device's underruns.
 * Each call is passed on unchanged.
 *
 * One line a note, "<seconds> <call> <arguments>", and "<seconds>
 * <call>_done" when a timed call returns. Calls the library makes inside
 * a timed call (the rests of a fade's retrace waits) belong to it and are
 * not noted. VARO_TRACE names the file; with VARO_TRACE_ESC set, a thread
 * also notes "esc_down" when Esc first reaches the library's key array. */
#define _GNU_SOURCE
#include <allegro.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static int trace_fd = -2;
static __thread int depth; /* timed calls under way on this thread */

static void note(const char *format, ...)
{
    if (trace_fd == -2) {
        const char *path = getenv("VARO_TRACE");
        trace_fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }
    if (trace_fd < 0)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[160];
    int n = snprintf(line, sizeof line, "%.6f ", (double)now.tv_sec + (double)now.tv_nsec / 1e9);
    va_list args;
    va_start(args, format);
    n += vsnprintf(line + n, sizeof line - (size_t)n, format, args);
    va_end(args);
    if (n < (int)sizeof line - 1) {
        line[n++] = '\n';
        /* One write per line, so a reader never sees half a line. */
        ssize_t written = write(trace_fd, line, (size_t)n);
        (void)written;
    }
}

/* A timed call: noted at its start and its end unless it runs inside
 * another; returns whether it was noted. */
static int timed_start(const char *format, ...)
{
    if (depth++ > 0)
        return 0;
    char words[120];
    va_list args;
    va_start(args, format);
    vsnprintf(words, sizeof words, format, args);
    va_end(args);
    note("%s", words);
    return 1;
}

static void timed_end(int noted, const char *name)
{
    --depth;
    if (noted)
        note("%s_done", name);
}

/* Watches the library's key array as the program's quit watcher does, to
 * note when Esc first reached it: the film must begin no step after that. */
static void *watch_escape(void *unused)
{
    (void)unused;
    const struct timespec period = {0, 500000};
    while (!key[KEY_ESC])
        nanosleep(&period, NULL);
    note("esc_down");
    return NULL;
}

__attribute__((constructor)) static void start(void)
{
    if (!getenv("VARO_TRACE"))
        return;
    note("loaded");
    if (!getenv("VARO_TRACE_ESC"))
        return;
    pthread_t watcher;
    if (pthread_create(&watcher, NULL, watch_escape, NULL) == 0)
        pthread_detach(watcher);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

void rest(unsigned int ms)
{
    int noted = timed_start("rest %u", ms);
    REAL(rest)(ms);
    timed_end(noted, "rest");
}

int play_sample(AL_CONST SAMPLE *spl, int vol, int pan, int freq, int loop)
{
    note("play_sample %d %d %d", vol, pan, freq);
    return REAL(play_sample)(spl, vol, pan, freq, loop);
}

void set_palette(AL_CONST PALETTE p)
{
    /* Colours 0 and 1: what the screen is cleared to and the film's background. */
    int noted = timed_start("set_palette %d %d %d %d %d %d", p[0].r, p[0].g, p[0].b, p[1].r, p[1].g, p[1].b);
    REAL(set_palette)(p);
    timed_end(noted, "set_palette");
}

void fade_from(AL_CONST PALETTE source, AL_CONST PALETTE dest, int speed)
{
    int noted = timed_start("fade_from %d", speed);
    REAL(fade_from)(source, dest, speed);
    timed_end(noted, "fade");
}

void fade_out(int speed)
{
    int noted = timed_start("fade_out %d", speed);
    REAL(fade_out)(speed);
    timed_end(noted, "fade");
}

/* Onto the screen: a present is the whole of a screen-sized bitmap, any
 * other blit a backdrop drawn straight onto the screen. */
void blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h)
{
    if (dest != screen) {
        REAL(blit)(source, dest, sx, sy, dx, dy, w, h);
        return;
    }
    const int whole = sx == 0 && sy == 0 && w == source->w && h == source->h;
    int noted = whole ? timed_start("present")
                      : timed_start("screen_blit %d %d %d %d %d %d", sx, sy, dx, dy, w, h);
    REAL(blit)(source, dest, sx, sy, dx, dy, w, h);
    timed_end(noted, whole ? "present" : "screen_blit");
}

void masked_blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h)
{
    if (dest != screen) {
        REAL(masked_blit)(source, dest, sx, sy, dx, dy, w, h);
        return;
    }
    int noted = timed_start("screen_masked %d %d %d %d %d %d", sx, sy, dx, dy, w, h);
    REAL(masked_blit)(source, dest, sx, sy, dx, dy, w, h);
    timed_end(noted, "screen_masked");
}

void stretch_blit(BITMAP *s, BITMAP *d, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
{
    if (d != screen) {
        REAL(stretch_blit)(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
        return;
    }
    int noted = timed_start("reveal %d", dw);
    REAL(stretch_blit)(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
    timed_end(noted, "reveal");
}

int install_sound(int digi, int midi, AL_CONST char *cfg_path)
{
    note("install_sound");
    int result = REAL(install_sound)(digi, midi, cfg_path);
    note("install_sound_done %d", result);
    return result;
}

int set_gfx_mode(int card, int w, int h, int v_w, int v_h)
{
    int result = REAL(set_gfx_mode)(card, w, h, v_w, v_h);
    note("set_gfx_mode %d %d", card, result);
    return result;
}

DATAFILE *load_datafile(AL_CONST char *filename)
{
    note("load_datafile");
    DATAFILE *result = REAL(load_datafile)(filename);
    note("load_datafile_done %d", result != NULL);
    return result;
}

/* Only the end wait asks, over and over: "end_wait" at its first call,
 * "key_seen" when it first finds a key. */
int keypressed(void)
{
    static int waiting, found;
    if (!waiting) {
        waiting = 1;
        note("end_wait");
    }
    const int result = REAL(keypressed)();
    if (result && !found) {
        found = 1;
        note("key_seen");
    }
    return result;
}

/* The library's ALSA driver prepares its device once as it opens it, and
 * again each time it recovers from an underrun. */
typedef struct _snd_pcm snd_pcm_t;
int snd_pcm_prepare(snd_pcm_t *pcm)
{
    note("snd_pcm_prepare");
    /* alsa-lib came with the library's driver module, outside the global
     * scope that RTLD_NEXT searches. */
    void *alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    int (*real)(snd_pcm_t *) = alsa ? (int (*)(snd_pcm_t *))dlsym(alsa, "snd_pcm_prepare") : NULL;
    if (alsa)
        dlclose(alsa);
    return real ? real(pcm) : -1;
}

void allegro_exit(void)
{
    note("allegro_exit");
    REAL(allegro_exit)();
}
