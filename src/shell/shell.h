// The program shell: set-up before the film, the end wait and the release after it.
#pragma once

// The window's title, which the player's own message box takes as its caption,
// as the library's boxes take the window's.
constexpr const char *WINDOW_TITLE = "PLV - Varo T";

// Everything from the library's start to the loaded datafile. Returns 0, or
// the exit status after a set-up failure that has been reported.
int start_up(const char *program_path);
// install_sound for the film (sound_setup_alsa.cpp, sound_setup_windows.cpp):
// its result, and after a failure what alsa-lib said meanwhile, one line
// each, or "".
int start_sound(const char *program_path);
const char *sound_failure_detail();
// Where the user has no runtime folder, start_sound gives the sound
// server's client library a private folder, removed at exit, by
// remove_sound_client_folder, or by a signal's end. Its name, read in a
// signal handler, or "".
const char *sound_client_folder();
void remove_sound_client_folder();
// The player's own ALSA writer on the library's mixer, offered before the
// library's drivers (alsa_writer.cpp, Linux only).
void add_sound_writer();
int init_video();
void quit_watcher();
void end_wait();
void release_everything();

// Ending signals (signals_posix.cpp, signals_windows.cpp): noted before the
// library starts, taken over once it has. After the release, the program
// ends by the ending signal caught, if one was: otherwise `status` comes back.
void note_signals_at_start();
void take_over_signals();
void failure_message_up();
int end_by_caught_signal(int status);

// The process's standing with the system (process_posix.cpp,
// process_windows.cpp); main keeps its secrets first (keep_secrets_in, in
// resources/datafile_password.h).
// Calls `until` with no pause until it says true, at the lowest priority
// the system gives a thread, so that every other program runs first.
void spin_at_lowest_priority(bool (*until)());
// A write to a pipe nobody reads fails rather than ending the program.
void broken_pipe_is_an_error();
// A failure's line, already printed, shown again in a message box where
// standard output reaches nobody: a Windows program started from Explorer.
// Elsewhere standard output is always somewhere, and nothing more is shown.
void show_when_no_output(const char *text);
