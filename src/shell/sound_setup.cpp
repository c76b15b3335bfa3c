// The library's sound, started for a film whose sounds must land on their
// pictures. Two things the library's ALSA driver does not do well on its
// own (on Windows the library starts its sound as it always does):
//
// - Its ALSA driver's default buffer, five fragments of 1024 frames with one
//   more mixed ahead, holds every sound some 120 ms behind its picture
//   through a desktop's audio server; viewers notice from about 125 ms. The
//   player supplies a shorter buffer, as configuration data that overrides
//   nothing: a user whose allegro.cfg sets either alsa_fragsize or
//   alsa_numfrags keeps the library's reading of their file untouched.
// - While the library looks for a device, alsa-lib writes its complaints
//   to standard error, which on a machine without sound reads like a fault
//   although the film plays silently as it should. They are kept instead,
//   and shown in the sound-failure message when the device is there but
//   fails, where they say why.

#include <allegro.h>

#include <string>

#ifdef VARO_WITH_ALSA
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#endif

#include "shell.h"

namespace {

std::string probe_messages;   // alsa-lib's lines while the library started its sound

#ifdef VARO_WITH_ALSA
// The driver writes at most one fragment every 10 ms, so a fragment must
// hold more than the 441 frames that 10 ms play; 480 leaves room to catch
// up after a late turn. Three fragments: the fewest ALSA's pulse plugin
// grants. Each 32 frames more a fragment bring the sound about 4 ms later
// (benchmarks/sound_latency): at 480 it comes some 30 ms after its picture,
// 40 ms at worst.
constexpr const char *BUFFER_DEFAULTS = "[sound]\nalsa_fragsize = 480\nalsa_numfrags = 3\n";
constexpr std::size_t MESSAGES_KEPT = 2000;   // bytes; the first lines say why

void supply_buffer_defaults()
{
    if (get_config_string("sound", "alsa_fragsize", nullptr) || get_config_string("sound", "alsa_numfrags", nullptr))
        return;
    override_config_data(BUFFER_DEFAULTS, static_cast<int>(std::strlen(BUFFER_DEFAULTS)));
}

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
#endif

}  // namespace

int start_sound(const char *program_path)
{
#ifdef VARO_WITH_ALSA
    supply_buffer_defaults();
    snd_lib_error_set_handler(keep_alsa_message);
#endif
    const int result = install_sound(DIGI_AUTODETECT, MIDI_NONE, program_path);
#ifdef VARO_WITH_ALSA
    // From here on alsa-lib speaks only of faults during the film: let it.
    snd_lib_error_set_handler(nullptr);
#endif
    if (result == 0)
        probe_messages.clear();
    return result;
}

const char *sound_failure_detail()
{
    return probe_messages.c_str();
}
