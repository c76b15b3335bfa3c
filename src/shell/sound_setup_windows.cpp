// The library's sound on Windows, started as the library always starts it:
// its DirectSound driver, which says nothing of its own on the way.

#include <allegro.h>

#include "shell.h"

int start_sound(const char *program_path)
{
    return install_sound(DIGI_AUTODETECT, MIDI_NONE, program_path);
}

const char *sound_failure_detail()
{
    return "";
}

const char *sound_client_folder()
{
    return "";
}

void remove_sound_client_folder() {}
