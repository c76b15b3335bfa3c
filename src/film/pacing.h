// Film time: pauses are counted in film milliseconds of 1.75 real ones.
#pragma once

int film_ms_to_real_ms(int film_ms);
void film_wait(int film_ms);
void film_tick();   // the rest inside every frame step (stage_frame_step)
