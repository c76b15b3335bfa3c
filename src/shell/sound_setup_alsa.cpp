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
//
// Where the user has no runtime folder (XDG_RUNTIME_DIR unset: su, cron, a
// bare ssh session), the PulseAudio client library behind ALSA's pulse
// plugin makes one of its own in the temporary folder, with a link to it
// under ~/.config/pulse (or says "Failed to create secure directory" where
// the home folder cannot be written), and leaves both. No sound server of
// the user's can be found there anyway, so it gets a private folder of the
// player's, which goes when the player goes.

#include <allegro.h>

#include <alsa/asoundlib.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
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

// In place, as a crash handler reads it; empty when there is none.
char client_folder[PATH_MAX] = "";

void make_sound_client_folder()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if ((runtime && *runtime) || std::getenv("PULSE_RUNTIME_PATH"))
        return;
    const char *temporary = std::getenv("TMPDIR");
    const std::string name = std::string(temporary && *temporary ? temporary : "/tmp") + "/varo-sound-XXXXXX";
    if (name.size() >= sizeof client_folder)
        return;
    std::memcpy(client_folder, name.c_str(), name.size() + 1);
    if (!mkdtemp(client_folder)) {
        client_folder[0] = '\0';   // the library finds its own way, as before
        return;
    }
    setenv("PULSE_RUNTIME_PATH", client_folder, 1);
    std::atexit(remove_sound_client_folder);
}

}  // namespace

const char *sound_client_folder()
{
    return client_folder;
}

void remove_sound_client_folder()
{
    if (!client_folder[0])
        return;
    // What the client library may have put in it (an autospawn lock), then itself.
    if (DIR *d = opendir(client_folder)) {
        while (const dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    rmdir(client_folder);
    client_folder[0] = '\0';
}

int start_sound(const char *program_path)
{
    make_sound_client_folder();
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
