// The password data.varo is written and read under. It is a setting: the
// environment variable VARO_DATAFILE_PASSWORD overrides the default. The
// first call reads it and removes it from the environment; a program calls
// it before it starts any other.
#pragma once

const char *datafile_password();
// The password when the setting is unset; the build sets it
// (VARO_DATAFILE_PASSWORD_DEFAULT in CMakeLists.txt).
const char *default_datafile_password();
