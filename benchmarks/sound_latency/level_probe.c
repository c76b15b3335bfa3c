/* Preloaded into the player beside film_trace: notes each wake-up level
 * the player's writer gives the device (snd_pcm_sw_params_set_avail_min),
 * one line "<monotonic seconds> <frames>" in the file $VARO_LEVEL_LOG. The
 * writer sets it as it starts and each time its level rises (the device
 * ran dry, as the writer saw it) or falls back. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _snd_pcm_sw_params snd_pcm_sw_params_t;
typedef unsigned long snd_pcm_uframes_t;

int snd_pcm_sw_params_set_avail_min(snd_pcm_t *pcm, snd_pcm_sw_params_t *params, snd_pcm_uframes_t val)
{
    static int (*real)(snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t);
    if (!real)
        real = (int (*)(snd_pcm_t *, snd_pcm_sw_params_t *, snd_pcm_uframes_t))dlsym(RTLD_NEXT,
                                                                                  "snd_pcm_sw_params_set_avail_min");
    const char *path = getenv("VARO_LEVEL_LOG");
    FILE *log = path ? fopen(path, "a") : NULL;
    if (log) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        fprintf(log, "%.6f %lu\n", (double)t.tv_sec + t.tv_nsec / 1e9, val);
        fclose(log);
    }
    return real(pcm, params, val);
}
