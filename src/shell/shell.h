// The program shell: set-up before the film, the end wait and the release after it.
#pragma once

// Everything from the library's start to the loaded datafile. Returns 0, or
// the exit status after a set-up failure that has been reported.
int start_up(const char *program_path);
// install_sound for the film (sound_setup.cpp): its result, and after a
// failure what alsa-lib said meanwhile, one line each, or "".
int start_sound(const char *program_path);
const char *sound_failure_detail();
// The player's own ALSA writer on the library's mixer, offered before the
// library's drivers (alsa_writer.cpp, Linux only).
void add_sound_writer();
int init_video();
void quit_watcher();
void end_wait();
void release_everything();

// Ending signals (see signals.cpp): noted before the library starts, taken
// over once it has, and after the release the status the program ends with.
void note_signals_at_start();
void take_over_signals();
void failure_message_up();
int exit_status(int status);
