// The password data.varo is written and read under. It is a setting: the
// environment variable VARO_DATAFILE_PASSWORD overrides the default. The
// first call reads it and removes it from the environment; a program calls
// it before it starts any other.
#pragma once

const char *datafile_password();
// The password when the setting is unset; the build sets it
// (VARO_DATAFILE_PASSWORD_DEFAULT in CMakeLists.txt).
const char *default_datafile_password();

// First in main: the password leaves the environment, so that no child
// inherits it, and on Linux the process is not dumpable: no core file is
// written (Ctrl-\ included), and no other process of the same user may read
// its memory, or the private copy of the datafile through /proc/PID/fd.
// Children are dumpable again once they run another program. (Windows
// writes no core file of its own accord.)
void keep_secrets_in();
