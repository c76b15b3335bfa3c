/*
 * Holds the table of output kinds and picks the row that fits an output's name. output_kind_of
 * hands back a pointer into the constant table, while full_chroma hands back one to its own
 * altered copy of a row. Either pointer stays good while the program runs and is not to be freed.
 */
#include "output_kinds.h"

#include <cctype>
#include <cstring>

// Fields are filled by position, so the columns must keep the order of output_kind_row's members.
const output_kind_row OUTPUT_KINDS[] = {
    // extension  described                                 ffmpeg sound                      scales fps pixels                  once   codec               captions
    {".mp4", "H.264 video, AAC sound and captions (needs ffmpeg)", true,  sound_place::in_the_file, true,  60, pixel_layout::yuv420,   true,  video_codec::h264, caption_place::in_the_file},
    {".mkv", "lossless: FFV1 in exact colours, FLAC, captions (needs ffmpeg)",
                                                               true,  sound_place::in_the_file, false, 60, pixel_layout::rgb24,    true,  video_codec::ffv1, caption_place::in_the_file},
    {".gif", "animated GIF in the film's exact colours, no sound",
                                                               false, sound_place::none,        true,  50, pixel_layout::palette8, true,  video_codec::gif,  caption_place::none},
    {".wav", "the sound track alone",                          false, sound_place::the_output,  false, 0,  pixel_layout::none,     false, video_codec::none, caption_place::none},
    {".vtt", "WebVTT captions for every sound, timed from the showing",
                                                               false, sound_place::none,        false, 0,  pixel_layout::none,     false, video_codec::none, caption_place::the_output},
    {".txt", "what is seen and heard, scene by scene: a transcript",
                                                               false, sound_place::none,        false, 0,  pixel_layout::none,     false, video_codec::none, caption_place::transcript},
    {"",     "a folder of 8-bit palette PNG frames, frame_000000.png on, and sound.wav",
                                                               false, sound_place::beside,      false, 60, pixel_layout::palette8, false, video_codec::none, caption_place::none},
};
const int OUTPUT_KIND_COUNT = static_cast<int>(sizeof OUTPUT_KINDS / sizeof OUTPUT_KINDS[0]);

const output_kind_row *full_chroma(const output_kind_row &mp4)
{
    static output_kind_row full;
    // Assigned on every call, since a static's initialiser would run only once; a later call
    // overwrites the row that an earlier pointer shows.
    full = mp4;
    full.pixels = pixel_layout::yuv444;
    return &full;
}

const output_kind_row *output_kind_of(const std::string &name)
{
    // The folder part is cut off first so that its dots do not count: "a.b/frames" has no
    // extension and gets the folder row, as does "fr/", while "out/Film.MP4" gives ".mp4". A name
    // that ends in a dot matches no row and gets null.
    const std::size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : base.substr(dot);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const output_kind_row &row : OUTPUT_KINDS)
        if (extension == row.extension)
            return &row;
    return nullptr;
}
