#include "pacing.h"

#include "quit_request.h"
#include "stage.h"

int film_ms_to_real_ms(int film_ms)
{
    // The product is held in single precision and truncated: 750 rests 1312, not 1313.
    const float real = static_cast<float>(film_ms * 1.75);
    return static_cast<int>(real);
}

void film_wait(int film_ms)
{
    step_begins();
    const int real = film_ms_to_real_ms(film_ms);
    if (real > 0)
        stage_rest(static_cast<unsigned>(real));
}

void film_tick()
{
    step_begins();
    stage_frame_step();
}
