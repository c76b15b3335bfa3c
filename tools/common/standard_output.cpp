/*
 * Keeps descriptors 0 to 2 occupied from the start and turns lost output into a failing exit
 * status.
 */
#include "standard_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

void guard_standard_streams()
{
    signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int held = open("/dev/null", O_RDONLY);
            // open takes the lowest free number, normally fd itself, which must then stay open.
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
}

int close_standard_output(const char *program, int status)
{
    const bool failed = std::ferror(stdout) != 0;
    // Cleared so that an earlier failed write followed by a good flush prints no unrelated reason.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (!failed && flushed)
        return status;
    std::fprintf(stderr, "%s: write error%s%s\n", program, errno ? ": " : "", errno ? std::strerror(errno) : "");
    return 1;
}
