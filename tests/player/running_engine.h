// The process-wide pieces a player runs in, as the application starts them:
// the player manager and the presentation timer; and waiting on a condition
// that another thread makes true.
#pragma once

#include "foundation/timer.h"
#include "player/player_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

struct RunningEngine {
    void Start()
    {
        ASSERT_EQ(VQPlayerManagerCreate(), 1);
        VQTimerSet(&timer);
        ASSERT_EQ(timer.StartTimer(), 1);
    }
    // Players must be closed first: they are on the timer and the manager.
    void Stop()
    {
        timer.StopTimer();
        VQTimerSet(nullptr);
        VQPlayerManagerDestroy();
    }

    VQTimer timer;
};

// Polls pred every 2 ms; false when it does not hold within the time.
template <typename Pred>
bool waitUntil(Pred pred, int seconds = 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
