// The kinds of output the capture makes, one row each: everything that
// differs between them is read from here.
#pragma once

#include <string>

enum class sound_place {
    none,         // no sound (GIF)
    in_the_file,  // muxed with the pictures by ffmpeg
    the_output,   // the output is the sound track itself
    beside,       // sound.wav beside the pictures
};

enum class pixel_layout {
    none,      // no pictures
    yuv420,    // YUV 4:2:0 for H.264, converted here
    yuv444,    // YUV 4:4:4 for H.264 in full colour (--chroma=444)
    rgb24,     // RGB triples: the colours exactly, for FFV1
    palette8,  // the screen's own 8-bit indices and palette (PNG, GIF)
};

// What the pictures are made into.
enum class video_codec {
    none,
    h264,   // lossy, for browsers
    ffv1,   // lossless, for archives
    gif,    // written by this program
};

// Where the sound cues' captions go.
enum class caption_place {
    none,
    the_output,   // the output is the captions themselves (WebVTT)
    transcript,   // the output is a transcript: the scenes' descriptions with the captions
    in_the_file,  // a subtitle track, muxed with the pictures by ffmpeg
};

struct output_kind_row {
    const char *extension;   // lower case; "" for a folder of frames
    const char *described;   // for --help
    bool made_by_ffmpeg;
    sound_place sound;
    bool scales;             // takes --scale
    int default_fps;         // 0: no pictures
    pixel_layout pixels;
    bool held_picture_once;  // a held picture goes out once, with its duration
    video_codec codec;
    caption_place captions;
};

// Returns the row for an output named `name`: by its extension, or the
// folder row for a name with no extension (or ending in '/'); null for any
// other extension.
const output_kind_row *output_kind_of(const std::string &name);

// The MP4's row with full-colour pictures (--chroma=444): H.264 in 4:4:4,
// which few browsers play.
const output_kind_row *full_chroma(const output_kind_row &mp4);

// The rows in --help order.
extern const output_kind_row OUTPUT_KINDS[];
extern const int OUTPUT_KIND_COUNT;

inline bool has_pictures(const output_kind_row &kind)
{
    return kind.pixels != pixel_layout::none;
}

inline bool is_a_folder(const output_kind_row &kind)
{
    return *kind.extension == '\0';
}
