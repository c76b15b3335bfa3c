// The quit request arrives from the library's timer context, another
// thread; the film on the main thread must stop at its next step.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "film/quit_request.h"
#include "film/scenes.h"
#include "test_film.h"

namespace {

// Stage calls made while the request stood, as the main thread saw it.
int calls_after_the_request = 0;

void note_stage_call(const stage_event &)
{
    if (quit_requested())
        ++calls_after_the_request;
}

}  // namespace

TEST(quit_from_another_thread, stops_the_film_at_its_next_step)
{
    open_test_film();
    calls_after_the_request = 0;
    stage_on_event = note_stage_call;
    std::atomic<bool> film_started{false};
    std::thread watcher([&] {
        while (!film_started.load())
            std::this_thread::yield();
        request_quit();
    });
    bool stopped = false;
    film_started.store(true);
    try {
        // The virtual stage plays a showing in about a second; a film that
        // never looks at the request plays all of them.
        for (int showing = 0; showing < 3; ++showing)
            play_film();
    } catch (const film_stopped &) {
        stopped = true;
    }
    watcher.join();
    stage_on_event = nullptr;
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(quit_requested());
    // The request may come between a step's check and its one stage call,
    // which then finishes; the step after it may not begin.
    EXPECT_LE(calls_after_the_request, 1);
    close_test_film();
}
