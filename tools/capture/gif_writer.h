// The animated GIF, written here from the film's own 8-bit pictures: the
// film never shows more than 256 colours at once, so each picture's palette
// is the GIF's colour table and every colour comes out exactly, with no
// analysis of any picture. Each picture after the first carries only the
// rectangle that changed on the display, and in it, where a palette index
// is left over, the pixels that stay as they were are transparent; a held
// picture is one frame with its whole delay.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>

// Starts a GIF of `width` by `height` (the screen resized to it by taking
// the nearest pixel, so that no new colour appears) on the open file `fd`,
// named `shown` in messages. Pictures come at `fps` a second.
void begin_gif(int fd, const std::string &shown, int width, int height, int fps);
// Picture `index` from the window's start, a new screen or palette.
bool add_gif_picture(const BITMAP *picture, const RGB *palette, std::int64_t index, std::string &error);
// The last picture lasts until picture `end_index` would come; the file's
// end is written.
bool end_gif(std::int64_t end_index, std::string &error);
// The work's memory back, after a failure or once the file is complete.
void release_gif();
