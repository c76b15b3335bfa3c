/* Preloaded into the real player by the end-to-end tests: notes, with a
 * monotonic time stamp, every library call through which the film shows,
 * sounds or ends something. The tests use the notes to press keys at exact
 * moments of the film on a loaded machine, and to see that nothing is shown
 * or heard once Esc has been honoured. Each call is passed on unchanged. */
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
    int n = snprintf(line, sizeof line, "%.3f ", (double)now.tv_sec + (double)now.tv_nsec / 1e9);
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

__attribute__((constructor)) static void start_watching(void)
{
    if (!getenv("VARO_TRACE") || !getenv("VARO_TRACE_ESC"))
        return;
    pthread_t watcher;
    if (pthread_create(&watcher, NULL, watch_escape, NULL) == 0)
        pthread_detach(watcher);
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int play_sample(AL_CONST SAMPLE *spl, int vol, int pan, int freq, int loop)
{
    note("play_sample %d %d %d", vol, pan, freq);
    return REAL(play_sample)(spl, vol, pan, freq, loop);
}

void set_palette(AL_CONST PALETTE p)
{
    /* Colours 0 and 1: what the screen is cleared to and the film's background. */
    note("set_palette %d %d %d %d %d %d", p[0].r, p[0].g, p[0].b, p[1].r, p[1].g, p[1].b);
    REAL(set_palette)(p);
}

void fade_from(AL_CONST PALETTE source, AL_CONST PALETTE dest, int speed)
{
    note("fade_from %d", speed);
    REAL(fade_from)(source, dest, speed);
    note("fade_done");
}

void fade_out(int speed)
{
    note("fade_out %d", speed);
    REAL(fade_out)(speed);
    note("fade_done");
}

void blit(BITMAP *source, BITMAP *dest, int sx, int sy, int dx, int dy, int w, int h)
{
    if (dest == screen)
        note("present");
    REAL(blit)(source, dest, sx, sy, dx, dy, w, h);
}

void stretch_blit(BITMAP *s, BITMAP *d, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh)
{
    if (d == screen)
        note("reveal %d", dw);
    REAL(stretch_blit)(s, d, sx, sy, sw, sh, dx, dy, dw, dh);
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

int keypressed(void)
{
    static int seen;
    if (!seen) {
        seen = 1;
        note("end_wait");
    }
    return REAL(keypressed)();
}

void allegro_exit(void)
{
    note("allegro_exit");
    REAL(allegro_exit)();
}
