/*
 * Turns the outcome of a non-blocking lock attempt, by flock for folders and fcntl for files, into
 * three answers.
 */
#include "partial_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

partial_lock lock_partial(int fd, bool folder)
{
    int result;
    if (folder) {
        result = flock(fd, LOCK_EX | LOCK_NB);
    } else {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        whole.l_start = 0;
        whole.l_len = 0;   // to the end, however far the file grows
        result = fcntl(fd, F_OFD_SETLK, &whole);
    }
    if (result == 0)
        return partial_lock::held;
    // Any errno other than these, ENOLCK for example, counts as unsupported rather than as
    // somebody else's lock.
    return errno == EAGAIN || errno == EACCES || errno == EWOULDBLOCK ? partial_lock::taken
                                                                       : partial_lock::unsupported;
}
