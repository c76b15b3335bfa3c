/* Preloaded into a program (LD_PRELOAD) to make chosen calls fail, from the
 * N-th such call on, the way a full disk, a failing device or a missing
 * kernel feature would. Configured by the environment:
 *
 *   VARO_FAULT_CALLS    comma list of calls to fail: write pwrite writev
 *                       fwrite fflush fclose close fsync fdatasync syncfs
 *                       sync_file_range open rename memfd_create
 *   VARO_FAULT_FROM     the first matching call that fails (1 = the first);
 *                       every later one fails too. Unset: none fails, the
 *                       calls are only counted.
 *   VARO_FAULT_ERRNO    the failure's reason: ENOSPC (default), EIO, EDQUOT,
 *                       EFBIG, EROFS, EACCES, ENOMEM, EMFILE, ENOSYS, EINVAL
 *                       or a number
 *   VARO_FAULT_STOP     set: the FROM-th call does not fail; the process
 *                       stops itself (SIGSTOP) just before making it, so that
 *                       whoever continues it knows that call is under way
 *                       (a signal in the middle of a sync)
 *   VARO_FAULT_UNDER    comma list of path prefixes: a call on a file counts
 *                       only when the file lies under one of them
 *                       ("/memfd:" names anonymous memory files). Unset: every
 *                       file counts, the terminal included. memfd_create always
 *                       counts.
 *   VARO_FAULT_PROGRAM  only a process of this name counts (a child such as
 *                       ffmpeg inherits the preload and would count too)
 *   VARO_FAULT_SIGNAL   a signal number: as VARO_FAULT_STOP, but the FROM-th
 *                       call raises that signal in the calling thread, the
 *                       way a crash comes in the middle of the program's work
 *   VARO_FAULT_TALLY    a file to which each counting process appends, when
 *                       it exits normally, its name and its count of each
 *                       chosen call ("varo-capture write=31 close=32"), so
 *                       that a sweep knows where N passes the last call
 *
 * A failed close or fclose still releases the descriptor or stream, as the
 * system's own do; a failed fwrite or fflush marks the stream in error. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum call {
    CALL_WRITE, CALL_PWRITE, CALL_WRITEV, CALL_FWRITE, CALL_FFLUSH, CALL_FCLOSE, CALL_CLOSE,
    CALL_FSYNC, CALL_FDATASYNC, CALL_SYNCFS, CALL_SYNC_FILE_RANGE, CALL_OPEN, CALL_RENAME, CALL_MEMFD_CREATE, CALL_COUNT
};

static const char *const call_names[CALL_COUNT] = {
    "write", "pwrite", "writev", "fwrite", "fflush", "fclose", "close",
    "fsync", "fdatasync", "syncfs", "sync_file_range", "open", "rename", "memfd_create"};

static const struct { const char *name; int value; } errno_names[] = {
    {"ENOSPC", ENOSPC}, {"EIO", EIO}, {"EDQUOT", EDQUOT}, {"EFBIG", EFBIG},
    {"EROFS", EROFS}, {"EACCES", EACCES}, {"ENOMEM", ENOMEM}, {"EMFILE", EMFILE},
    {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};

static struct {
    int ready;
    int chosen[CALL_COUNT];
    long from;  /* 0: count only */
    int error;
    const char *under;
    const char *tally;
    int this_program;
    int signal;   /* raised at the FROM-th call rather than fail from it on */
} config;

static long calls_seen;
static long calls_of[CALL_COUNT];

static void configure(void)
{
    if (__atomic_load_n(&config.ready, __ATOMIC_ACQUIRE))
        return;
    const char *calls = getenv("VARO_FAULT_CALLS");
    for (int c = 0; calls && c < CALL_COUNT; c++) {
        const size_t n = strlen(call_names[c]);
        for (const char *p = calls; (p = strstr(p, call_names[c])) != NULL; p += n) {
            const int starts = p == calls || p[-1] == ',';
            const int ends = p[n] == '\0' || p[n] == ',';
            if (starts && ends)
                config.chosen[c] = 1;
        }
    }
    const char *from = getenv("VARO_FAULT_FROM");
    config.from = from ? strtol(from, NULL, 10) : 0;
    config.error = ENOSPC;
    const char *error = getenv("VARO_FAULT_ERRNO");
    for (size_t i = 0; error && i < sizeof errno_names / sizeof errno_names[0]; i++)
        if (strcmp(error, errno_names[i].name) == 0)
            config.error = errno_names[i].value;
    if (error && error[0] >= '0' && error[0] <= '9')
        config.error = atoi(error);
    config.under = getenv("VARO_FAULT_UNDER");
    config.tally = getenv("VARO_FAULT_TALLY");
    const char *number = getenv("VARO_FAULT_SIGNAL");
    config.signal = number ? atoi(number) : getenv("VARO_FAULT_STOP") ? SIGSTOP : 0;
    const char *program = getenv("VARO_FAULT_PROGRAM");
    config.this_program = !program || strcmp(program, program_invocation_short_name) == 0;
    __atomic_store_n(&config.ready, 1, __ATOMIC_RELEASE);
}

static int path_counts(const char *path)
{
    if (!config.under)
        return 1;
    if (!path)
        return 0;
    for (const char *p = config.under; *p;) {
        const char *end = strchr(p, ',');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n > 0 && strncmp(path, p, n) == 0)
            return 1;
        p += end ? n + 1 : n;
    }
    return 0;
}

static int fd_counts(int fd)
{
    if (!config.under)
        return 1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return path_counts(path);
}

/* Counts a call that matches, and says whether it must fail. */
static int inject(enum call c, int matches)
{
    configure();
    if (!config.chosen[c] || !config.this_program || !matches)
        return 0;
    __atomic_add_fetch(&calls_of[c], 1, __ATOMIC_RELAXED);
    const long n = __atomic_add_fetch(&calls_seen, 1, __ATOMIC_RELAXED);
    if (config.signal) {
        if (n == config.from)
            raise(config.signal);
        return 0;
    }
    return config.from > 0 && n >= config.from;
}

#define NEXT(type, name, ...)                                              \
    static type (*next)(__VA_ARGS__);                                      \
    if (!next)                                                             \
        next = (type(*)(__VA_ARGS__))dlsym(RTLD_NEXT, name)

static void mark_in_error(FILE *f)
{
    f->_flags |= _IO_ERR_SEEN;
}

ssize_t write(int fd, const void *buf, size_t count)
{
    NEXT(ssize_t, "write", int, const void *, size_t);
    int saved = errno;
    if (inject(CALL_WRITE, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd, buf, count);
}

ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset)
{
    NEXT(ssize_t, "pwrite", int, const void *, size_t, off_t);
    int saved = errno;
    if (inject(CALL_PWRITE, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd, buf, count, offset);
}

ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset)
{
    return pwrite(fd, buf, count, offset);
}

ssize_t writev(int fd, const struct iovec *iov, int iovcnt)
{
    NEXT(ssize_t, "writev", int, const struct iovec *, int);
    int saved = errno;
    if (inject(CALL_WRITEV, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd, iov, iovcnt);
}

size_t fwrite(const void *ptr, size_t size, size_t nmemb, FILE *f)
{
    NEXT(size_t, "fwrite", const void *, size_t, size_t, FILE *);
    int saved = errno;
    if (inject(CALL_FWRITE, fd_counts(fileno(f)))) {
        mark_in_error(f);
        errno = config.error;
        return 0;
    }
    errno = saved;
    return next(ptr, size, nmemb, f);
}

int fflush(FILE *f)
{
    NEXT(int, "fflush", FILE *);
    int saved = errno;
    if (f && inject(CALL_FFLUSH, fd_counts(fileno(f)))) {
        mark_in_error(f);
        errno = config.error;
        return EOF;
    }
    errno = saved;
    return next(f);
}

int fclose(FILE *f)
{
    NEXT(int, "fclose", FILE *);
    int saved = errno;
    if (inject(CALL_FCLOSE, fd_counts(fileno(f)))) {
        next(f);
        errno = config.error;
        return EOF;
    }
    errno = saved;
    return next(f);
}

int close(int fd)
{
    NEXT(int, "close", int);
    int saved = errno;
    if (inject(CALL_CLOSE, fd_counts(fd))) {
        next(fd);
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd);
}

int fsync(int fd)
{
    NEXT(int, "fsync", int);
    int saved = errno;
    if (inject(CALL_FSYNC, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd);
}

int fdatasync(int fd)
{
    NEXT(int, "fdatasync", int);
    int saved = errno;
    if (inject(CALL_FDATASYNC, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd);
}

int syncfs(int fd)
{
    NEXT(int, "syncfs", int);
    int saved = errno;
    if (inject(CALL_SYNCFS, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd);
}

int sync_file_range(int fd, off_t offset, off_t count, unsigned int flags)
{
    NEXT(int, "sync_file_range", int, off_t, off_t, unsigned int);
    int saved = errno;
    if (inject(CALL_SYNC_FILE_RANGE, fd_counts(fd))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(fd, offset, count, flags);
}

/* Only opens that may create or write count: reading a file is no write. */
static int opens_to_write(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0;
}

/* A file opened again through /proc/self/fd/N (ffmpeg's output, handed to it
 * open) counts by the file it is. */
static int open_path_counts(const char *path)
{
    if (path && strncmp(path, "/proc/self/fd/", 14) == 0)
        return fd_counts(atoi(path + 14));
    return path_counts(path);
}

static int refuse_open(int flags, const char *path)
{
    int saved = errno;
    if (inject(CALL_OPEN, opens_to_write(flags) && open_path_counts(path))) {
        errno = config.error;
        return 1;
    }
    errno = saved;
    return 0;
}

static mode_t mode_argument(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char *path, int flags, ...)
{
    NEXT(int, "open", const char *, int, ...);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuse_open(flags, path) ? -1 : next(path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    NEXT(int, "open64", const char *, int, ...);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuse_open(flags, path) ? -1 : next(path, flags, mode);
}

int openat(int dirfd, const char *path, int flags, ...)
{
    NEXT(int, "openat", int, const char *, int, ...);
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return refuse_open(flags, path) ? -1 : next(dirfd, path, flags, mode);
}

int creat(const char *path, mode_t mode)
{
    return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

static int refuse_fopen(const char *path, const char *how)
{
    int saved = errno;
    if (inject(CALL_OPEN, strpbrk(how, "wa+") != NULL && path_counts(path))) {
        errno = config.error;
        return 1;
    }
    errno = saved;
    return 0;
}

FILE *fopen(const char *path, const char *how)
{
    NEXT(FILE *, "fopen", const char *, const char *);
    return refuse_fopen(path, how) ? NULL : next(path, how);
}

FILE *fopen64(const char *path, const char *how)
{
    NEXT(FILE *, "fopen64", const char *, const char *);
    return refuse_fopen(path, how) ? NULL : next(path, how);
}

int rename(const char *from, const char *to)
{
    NEXT(int, "rename", const char *, const char *);
    int saved = errno;
    if (inject(CALL_RENAME, path_counts(from) || path_counts(to))) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(from, to);
}

int memfd_create(const char *name, unsigned int flags)
{
    NEXT(int, "memfd_create", const char *, unsigned int);
    int saved = errno;
    if (inject(CALL_MEMFD_CREATE, 1)) {
        errno = config.error;
        return -1;
    }
    errno = saved;
    return next(name, flags);
}

__attribute__((destructor)) static void write_tally(void)
{
    configure();
    if (!config.tally || !config.this_program)
        return;
    int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    ssize_t (*real_write)(int, const void *, size_t) =
        (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    int (*real_close)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
    const int fd = real_open(config.tally, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%s", program_invocation_short_name);
    for (int c = 0; c < CALL_COUNT; c++)
        if (config.chosen[c] && n > 0 && (size_t)n < sizeof line)
            n += snprintf(line + n, sizeof line - (size_t)n, " %s=%ld", call_names[c],
                          __atomic_load_n(&calls_of[c], __ATOMIC_RELAXED));
    if (n > 0 && (size_t)n < sizeof line - 1) {
        line[n++] = '\n';
        real_write(fd, line, (size_t)n);
    }
    real_close(fd);
}
