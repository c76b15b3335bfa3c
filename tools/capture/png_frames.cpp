#include "png_frames.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "file_writing.h"
#include "made_files.h"
#include "virtual_stage/screen_colours.h"

namespace {

int folder_now = -1;
std::string folder_shown;   // the folder's name in messages, with one slash after it
int frame_number = 0;
std::vector<unsigned char> encoded;  // the last picture's file, for unchanged ones

void append(png_structp png, png_bytep data, png_size_t size)
{
    auto *out = static_cast<std::vector<unsigned char> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void no_flush(png_structp) {}

bool encode(const BITMAP *picture, const RGB *palette, std::string &error)
{
    encoded.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "out of memory for a PNG picture";
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot encode a PNG picture";
        return false;
    }
    png_set_write_fn(png, &encoded, append, no_flush);
    // Flat palette pictures: no filter, fast compression.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture->w), static_cast<png_uint_32>(picture->h), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    unsigned char rgb[256 * 3];
    widen_palette(palette, rgb);
    png_color colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]};
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < picture->h; ++y)
        png_write_row(png, picture->line[y]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void begin_png_frames(int folder_fd, const std::string &shown)
{
    folder_now = folder_fd;
    // "fr/" and "fr" name the same folder; its frames are "fr/frame_…" either way.
    folder_shown = shown;
    while (folder_shown.size() > 1 && folder_shown.back() == '/')
        folder_shown.pop_back();
    if (folder_shown != "/")
        folder_shown += '/';
    frame_number = 0;
    encoded.clear();
}

bool write_png_frame(const BITMAP *picture, const RGB *palette, bool unchanged, std::string &error)
{
    if ((!unchanged || encoded.empty()) && !encode(picture, palette, error))
        return false;
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.png", frame_number++);
    const int fd = create_file_in_made_folder(folder_now, name);
    // Each picture starts for the disk as it is written, so that the
    // folder's sync at the end finds little left to wait for.
    if (fd >= 0 && write_and_close(fd, encoded.data(), encoded.size(), to_disk::start_now))
        return true;
    error = cannot_write(folder_shown + name, errno);
    return false;
}
