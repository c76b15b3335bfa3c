#include "scenes.h"

void play_film()
{
    play_opening();
    play_act_one();
    play_act_two();
    play_act_three();
    play_act_four();
    play_act_five();
    play_finale();
}
