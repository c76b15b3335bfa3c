// The library's datafile loader trusts every size and count it reads and
// crashes on many damaged files. Everything it will read is therefore
// decoded first by the library's own packfile reader, which decrypts and
// unpacks exactly as the loader does, and walked in memory with bounds
// checks.
//
// The file is read once, into a snapshot that nothing else can change; the
// check walks it, and the loader reads what the check read.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

#include "resources/datafile_layout.h"

// The library's datafile type for each kind of the film's objects.
int film_object_type(object_kind kind);

struct datafile_report {
    bool valid = false;
    // Not valid, and not for a fault of the file: the system gave no place
    // to keep a snapshot (no memory files, no usable temporary folder).
    bool setup_failed = false;
    std::string reason;                // the first fault found, naming the object's position, or the system's reason
    std::vector<std::string> objects;  // valid: one line per object
};

// Whether the datafile at `path`, read under `password` (null for none),
// holds the film's twelve objects of the kinds and sizes it needs, followed
// by any objects the library reads, and nothing its loader could trip over.
// Leaves `password` in force.
datafile_report check_film_datafile(const char *path, const char *password);

// The check alone, of a snapshot already taken (see datafile_snapshot.h).
struct datafile_snapshot;
datafile_report check_snapshot(const datafile_snapshot &snapshot, const char *password);

// The same for the bytes of a file, as they would be stored on disk.
datafile_report check_film_datafile_bytes(const void *bytes, std::size_t size, const char *password);

// Called between the steps of load_film_datafile (after each piece the
// library decodes, after the walk, after the checked copy is made) and, in
// the web page, between the objects as the library loads the copy: where a
// caller that must not be held up for long (a web page) lets other work run.
// Null: never.
extern void (*datafile_check_pause)();

// load_datafile behind the check: null for a missing, unreadable, damaged
// or unsuitable file, as for one the library itself refuses. The library
// loads what the check read, written out again unpacked, so it sees the
// bytes that were checked. The check's report goes to `report` if given.
// Leaves `password` in force.
DATAFILE *load_film_datafile(const char *path, const char *password, datafile_report *report = nullptr);
