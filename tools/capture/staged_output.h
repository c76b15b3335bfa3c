// An output is made under a temporary name beside its final one and
// renamed at the end, so nothing half-written ever carries its name. The
// temporary file or folder is recorded as made (see made_files.h): a
// signal's clean-up removes it too.
#pragma once

#include <string>

struct staged_output {
    std::string final_path;
    std::string temp_path;   // same folder, hidden, with this process's number
    bool folder = false;
};

// Claims the temporary name (an empty file, or an empty folder), which
// also proves the place can be written. Refuses a final folder that
// already holds something.
bool stage_output(const std::string &final_path, bool folder, staged_output &out, std::string &error);
// Forces the output to the disk and gives it its name.
bool commit_output(staged_output &out, std::string &error);
// Removes the temporary file, or the folder and the files this program put
// in it, with everything else this run made.
void discard_output(staged_output &out);
