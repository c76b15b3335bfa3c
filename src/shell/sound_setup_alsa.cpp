// The library's sound on Linux, started for a film whose sounds must land
// on their pictures. Two things the library's ALSA driver does not do well
// on its own:
//
// - It writes to the device on a timer shared with the X driver, and runs
//   dry whenever the machine pauses the player for a few tens of
//   milliseconds, unless its buffer is so long that every sound comes late.
//   The player's own writer (alsa_writer.cpp) is offered first: the
//   library still mixes every voice, only the writing is the player's. An
//   allegro.cfg whose digi_card names the library's driver (ALSA) still
//   gets that one, sized by the library's own reading of the file.
// - While the library looks for a device, alsa-lib writes its complaints
//   to standard error, which on a machine without sound reads like a fault
//   although the film plays silently as it should. They are kept instead,
//   and shown in the sound-failure message when the device is there but
//   fails, where they say why.

#include <allegro.h>

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "shell.h"

namespace {

std::string probe_messages;   // alsa-lib's lines while the library started its sound

constexpr std::size_t MESSAGES_KEPT = 2000;   // bytes; the first lines say why

// alsa-lib's own line format, kept instead of printed.
void keep_alsa_message(const char *file, int line, const char *function, int err, const char *format, ...)
{
    char text[400];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char whole[600];
    std::snprintf(whole, sizeof whole, "ALSA lib %s:%i:(%s) %s%s%s\n", file, line, function, text,
                  err ? ": " : "", err ? snd_strerror(err) : "");
    if (probe_messages.size() < MESSAGES_KEPT)
        probe_messages += whole;
}

}  // namespace

int start_sound(const char *program_path)
{
    add_sound_writer();
    snd_lib_error_set_handler(keep_alsa_message);
    const int result = install_sound(DIGI_AUTODETECT, MIDI_NONE, program_path);
    // From here on alsa-lib speaks only of faults during the film: let it.
    snd_lib_error_set_handler(nullptr);
    if (result == 0)
        probe_messages.clear();
    return result;
}

const char *sound_failure_detail()
{
    return probe_messages.c_str();
}
