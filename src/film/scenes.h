// The film's script: one scene a file, in the order of FILM_SCENES. A new
// scene is its own file, one row below and one line in the build list.
#pragma once

void play_opening();
void play_act_one();
void play_act_two();
void play_act_three();
void play_act_four();
void play_act_five();
void play_finale();

// The palette in force when a scene ends.
enum class palette_left { black, film, white };

// Scenes pass nothing to each other but the screen's pixels, back_buffer's
// last frame and the palette in force; each row says what its scene leaves.
struct scene {
    const char *name;       // as tests and traces call the scene
    void (*play)();
    palette_left palette;
    bool white_filled;      // white_palette is all white from this scene's end on
    const char *leaves;     // on the screen, and in back_buffer where it differs
};

// In order of showing, ended by a row with no scene.
inline constexpr scene FILM_SCENES[] = {
//   name         play            palette              white  leaves
    {"opening",   play_opening,   palette_left::black, false,
     "the title over columns 1 to 639; back_buffer untouched"},
    {"act_one",   play_act_one,   palette_left::black, false,
     "PANEL_A with the slider at 119 and the marker stamp; back_buffer without the stamp"},
    {"act_two",   play_act_two,   palette_left::black, true,
     "the last arrival frame: the newcomer at 176 beside the host, its trail where PANEL_C is open"},
    {"act_three", play_act_three, palette_left::black, true,
     "the host scene with no piece of the newcomer left"},
    {"act_four",  play_act_four,  palette_left::black, true,
     "PANEL_B with the slider at 115 and the marker stamp; back_buffer without the stamp"},
    {"act_five",  play_act_five,  palette_left::white, true,
     "colour 0 all over, unseen under white; back_buffer the host alone"},
    {"finale",    play_finale,    palette_left::film,  true,
     "the caption on colour 1; back_buffer the second zoom's last frame"},
    {nullptr,     nullptr,        palette_left::black, false, nullptr},
};

// Every scene from the opening to the finale's caption.
void play_film();
