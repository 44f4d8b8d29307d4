// The process-wide pieces a player runs in, started and stopped through the
// embedding header (without the codec libraries: the player tests use the
// engine's own decoders); and waiting on a condition that another thread
// makes true.
#pragma once

#include "player/vqplayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

struct RunningEngine {
    void Start()
    {
        VQEngineOptions options;
        options.codecLibraries = 0;
        ASSERT_EQ(VQEngineStart(&options), 1);
    }
    // Players must be closed first: they are on the timer and the manager.
    void Stop() { VQEngineStop(); }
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
