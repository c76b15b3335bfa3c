// The viewer's request to end the showing. The timer context raises it;
// the film looks at it before every step it takes.
#pragma once

// Thrown on the main thread to abandon the rest of the film.
struct film_stopped {};

void request_quit();      // safe to call from the library's timer context
bool quit_requested();
void withdraw_quit_request();   // a new showing in the same process starts without one
void step_begins();       // throws film_stopped once a quit has been requested
