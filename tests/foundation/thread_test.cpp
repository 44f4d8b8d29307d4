// Worker threads and their stop event.
#include "foundation/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace {

// Exercises starting, stopping and restarting a worker, a stop that times out, and the auto-reset
// event. Looper counts a pass and then waits up to a second, so a quick finish shows that Stop cut
// the wait short.
class Looper : public VQThread {
public:
    int32_t Run() override
    {
        while (!stop) {
            ++loops;
            WaitStop(1000); // woken at once by Stop
        }
        return 0;
    }
    std::atomic<int> loops{0};
};

TEST(VQThread, StopWakesTheWorkerAndStartAgainWorks)
{
    Looper t;
    // The flag reads 1 whenever no run is active: Start clears it and Stop sets it.
    EXPECT_EQ(t.stop.load(), 1);
    ASSERT_EQ(t.Start(), 1);
    EXPECT_EQ(t.stop.load(), 0);
    // Stop is timed only once the worker has entered its loop.
    while (t.loops == 0)
        std::this_thread::yield();
    const auto begin = std::chrono::steady_clock::now();
    t.Stop(-1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
    EXPECT_EQ(t.stop.load(), 1);
    ASSERT_EQ(t.Start(), 1);
    t.Stop(-1);
}

std::atomic<bool> g_release{false};
int32_t stubborn(void*)
{
    while (!g_release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(VQThread, StopWithTimeoutReturnsWhileTheThreadRuns)
{
    VQThread t;
    ASSERT_EQ(t.Start(stubborn, nullptr), 1);
    // stubborn ignores the stop flag, so this call can only return by its 20 ms timeout.
    EXPECT_EQ(t.Stop(20), 1);
    // Lets the thread function finish; until this is set it keeps looping.
    g_release = true;
}

TEST(VQEvent, AutoReset)
{
    VQEvent e;
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0)); // reset by the wait that took it
}

} // namespace
