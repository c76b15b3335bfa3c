// The password data.varo is written and read under. It is a setting: the
// environment variable VARO_DATAFILE_PASSWORD overrides the default.
#pragma once

const char *datafile_password();
