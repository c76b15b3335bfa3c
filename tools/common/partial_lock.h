// Who owns a partial (see output_file.h): the run that holds its lock. The
// lock belongs to the open file, not to a process, so it is seen from
// another PID namespace (a container) and, on NFS, from another host; it
// goes when the last descriptor of the file closes, however its run ended
// (an ffmpeg handed the descriptor holds it too, for as long as it lives).
//
// A file takes an open file description lock (F_OFD_SETLK), a folder of
// frames flock's: a folder opens for reading only, and a lock for reading
// keeps out nobody who only reads.
#pragma once

enum class partial_lock {
    held,          // taken: nobody else holds it
    taken,         // someone else holds it
    unsupported,   // the file system keeps no locks
};

// Tries, without waiting, to lock the file or folder open as `fd` for as
// long as it is open.
partial_lock lock_partial(int fd, bool folder);
