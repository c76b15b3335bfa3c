// Where a tool's output goes, by what is at its name when the run starts.
//
// A new name, a regular file or a link to one: the bytes go to a hidden
// partial file beside it, which takes the name once whole, so that the name
// never holds half a file. A character device or a FIFO (/dev/null as a
// sink, a pipe to another program) is written into where it is, once the
// output is whole; it is never replaced. Anything else (a folder, a block
// device, a socket) is refused.
//
// The partial is worked on through the descriptor made with it, never by
// its name again: what someone puts at that name meanwhile is neither
// written through nor published. It is locked while it is open
// (partial_lock.h), which tells a partial in use from one left behind.
//
// A file that is replaced gives the new one its mode, and its owner and
// group as far as this user may set them. What the new file could not
// replace is refused before any work: a file this user may not write,
// another user's file in a sticky folder (/tmp), a file with other hard
// links, which would be parted from them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct output_file {
    std::string path;        // the name given
    std::string partial;     // the hidden name beside it; empty when written in place
    int fd = -1;             // the partial, or an unnamed file in the temporary folder
    bool replaces = false;   // a file is there, whose mode and owners the output takes
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Decides how `path` is written and opens what its bytes go to, for
// reading and writing, recorded as made (see made_files.h). Partials of
// the same name left by a run that is gone are removed first. False with
// `why` set when `path` cannot take an output.
bool open_output_file(const std::string &path, output_file &out, std::string &why);

// Every output takes its place: those written in place are copied into
// their device or FIFO first (a FIFO waits for its reader), then the
// partials, forced to the disk, take their names. Closes the descriptors.
// The run's making ends here (see commit_made).
bool commit_output_files(std::vector<output_file> &outputs, std::string &why);

// Closes the descriptor of an output that will not be committed.
void close_output_file(output_file &out);

// The folder for unnamed files: TMPDIR, else /tmp.
std::string temporary_folder();

// Removes the partials named after `path` (a file or a folder) that nobody
// holds the lock of: those of a run that was killed outright. Where the
// file system keeps no locks, only those untouched for a day.
void remove_stale_partials(const std::string &path);

// Why the name `path`, holding `here` (as lstat gives it), cannot be
// replaced by a new file or folder of this user, in the system's words;
// empty when it can.
std::string why_not_replaceable(const std::string &path, const struct stat &here);

// A partial file beside `path`, made, locked and recorded, its name in
// `partial`: a descriptor, or -1 with errno set. `mode` as for open(2).
int create_partial_beside(const std::string &path, unsigned mode, std::string &partial);
// The same for a partial folder.
int make_partial_folder_beside(const std::string &path, std::string &partial);
