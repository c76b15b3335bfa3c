// The film's cast and places. Each function paints onto a canvas of exactly
// its sheet rectangle's size, cleared to colour 0 beforehand.
//
// The story: Varo the bear keeps a garden. Pip the bird hops ahead of Sil
// the snail on a day's journey, and a red pin marks every place they
// reach: a meadow, Varo's garden, the forest, the seaside. Kessi the
// caterpillar rushes into the garden and later wanders off without her
// head, which dashes after her; Tok the tin robot walks along the
// promenade, shakes Varo's paw so hard that his arm stays behind, and
// leaves.
#pragma once

#include <allegro.h>

void draw_walker(BITMAP *canvas);     // Pip, facing us, hopping
void draw_slider(BITMAP *canvas);     // Sil, facing right
void draw_marker(BITMAP *canvas);     // the red pin with its gold star
void draw_host(BITMAP *canvas);       // Varo, paw held out to the right
void draw_newcomer(BITMAP *canvas);   // Kessi, head first, facing left
void draw_crosser(BITMAP *canvas);    // Tok, facing left, hand held out
void draw_caption(BITMAP *canvas);    // the closing line

void draw_meadow(BITMAP *canvas);     // opaque
void draw_seaside(BITMAP *canvas);    // open sky
void draw_garden(BITMAP *canvas);     // open sky
void draw_forest(BITMAP *canvas);     // opaque
void draw_promenade(BITMAP *canvas);  // open above the sea wall
