#include "datafile_snapshot_read_whole.h"

#include "datafile_snapshot.h"

// Every failure after the read is the place's: the file itself was read.
bool take_snapshot(const char *path, datafile_snapshot &snapshot, std::string &why, bool *no_place)
{
    std::vector<unsigned char> bytes;
    if (!read_whole_file(path, bytes, why))
        return false;
    const bool ok = snapshot_of_bytes(bytes.data(), bytes.size(), snapshot, why);
    if (no_place)
        *no_place = !ok;
    return ok;
}
