// The quit request arrives from the library's timer context, another
// thread; the film on the main thread must stop at its next step.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "film/quit_request.h"
#include "film/scenes.h"
#include "test_film.h"

TEST(quit_from_another_thread, stops_the_film_at_its_next_step)
{
    open_test_film();
    std::atomic<bool> film_started{false};
    std::thread watcher([&] {
        while (!film_started.load())
            std::this_thread::yield();
        request_quit();
    });
    std::size_t events_when_stopped = 0;
    bool stopped = false;
    film_started.store(true);
    try {
        for (;;)
            play_film();   // the virtual stage plays it in well under a second, so loop
    } catch (const film_stopped &) {
        stopped = true;
        events_when_stopped = stage_trace.size();
    }
    watcher.join();
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(quit_requested());
    EXPECT_EQ(stage_trace.size(), events_when_stopped);
    close_test_film();
}
