// A folder of pictures as 8-bit palette PNG files: the screen's own pixel
// values and the palette in force, nothing lost.
#pragma once

#include <allegro.h>

#include <string>

// Pictures go into the folder open as `folder_fd` (made by this run) as
// frame_000000.png on; `shown` names the folder in messages.
void begin_png_frames(int folder_fd, const std::string &shown);
bool write_png_frame(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error);
