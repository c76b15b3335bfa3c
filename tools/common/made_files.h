// What a run has made on disk, so that whichever thread learns that the run
// cannot finish (the main one after an error, the signal watcher after a
// signal) removes all of it, and none of it is made behind its back.
//
// Everything is made under one lock: a file or folder exists only once it
// is recorded, and the removal for good keeps the lock, so that nothing
// new appears between the removal and the program's end.
//
// Each thing is recorded with the identity it was made with: what someone
// else has put at its name since is neither removed nor published.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Creates the new file `path` for writing, recorded. A descriptor, or -1
// with errno set.
int create_made_file(const std::string &path);
// Makes the new folder `path`, recorded: its removal takes the files in it.
// A descriptor of the folder, or -1 with errno set.
int make_made_folder(const std::string &path);
// The same for a partial, created with `mode` (less the umask) and locked
// for as long as its descriptor is open (partial_lock.h), where the file
// system keeps locks. When another run's clean-up takes the lock first
// (it found the new partial and judged it stale), -1 with errno EEXIST:
// the clean-up removes it, and another name is to be tried.
int create_made_partial(const std::string &path, unsigned mode);
int make_made_partial_folder(const std::string &path);
// Creates the new file `name` in a recorded folder, open as `folder_fd`;
// not recorded itself.
int create_file_in_made_folder(int folder_fd, const std::string &name);
// A file with no name in `folder`, gone with its last descriptor. -1 with
// errno set when the folder cannot hold one.
int create_unnamed_file(const std::string &folder);

// Gives each made file (`first`) its final name (`second`), in order, and
// ends the run's making: nothing is removed from then on, and a signal
// comes too late to undo it. False, with `why` set, when a rename fails or
// a made thing's name no longer holds what was made; what is still
// recorded stays recorded.
bool commit_made(const std::vector<std::pair<std::string, std::string>> &renames, std::string &why);

// Removes everything made and not committed: files first, then folders,
// newest first, with the files left in them.
void remove_made();
// For the main thread once the run is over, whatever its outcome, before
// the program's own end: from then on a signal comes too late.
void end_making();

// For a program that a signal ends: takes the lock for good, so that
// nothing more is made, and says whether the run is still going (not
// committed, not ended). Only then is there anything to stop and remove.
bool take_over_making();
// After take_over_making: removes everything made, as remove_made.
void remove_made_taken_over();
