// The film's script, one scene per file, played in this order.
#pragma once

void play_opening();
void play_act_one();
void play_act_two();
void play_act_three();
void play_act_four();
void play_act_five();
void play_finale();

// Every scene from the opening to the finale's caption.
void play_film();
