// Where the capture's output goes while it is made (see output_file.h): a
// file's hidden partial beside its name, or an unnamed file for a device or
// FIFO; for a folder of frames, a hidden folder beside its name. Each is
// worked on through its descriptor and recorded as made: a signal's
// clean-up removes it too.
#pragma once

#include <string>

#include "output_file.h"

struct staged_output {
    std::string final_path;
    bool folder = false;
    output_file file;           // a file output
    std::string folder_partial; // a folder output: the hidden folder
    int folder_fd = -1;
};

// Claims the output's place, which also proves it can be written. Refuses
// a final folder that already holds something.
bool stage_output(const std::string &final_path, bool folder, staged_output &out, std::string &error);
// Forces the output to the disk and gives it its name, or writes it into
// its device or FIFO.
bool commit_output(staged_output &out, std::string &error);
// Removes the partial file, or the folder and the files this program put
// in it, with everything else this run made.
void discard_output(staged_output &out);
