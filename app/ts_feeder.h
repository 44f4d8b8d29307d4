// The transport-stream feeder: reads a transport-stream file on its own
// thread, demultiplexes it and pushes its frames, paced like a live source
// at one video frame every 40 ms, into a stream player that makes the
// caller wait.
#pragma once

#include "app/feed_thread.h"
#include "player/vqplayer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

struct VQFeederJob {
    VQFeedThread* thread = nullptr; // the feeding thread (its stop flag ends the feed)
    std::string path;
    VQWindow window = 0;
    // Frames pushed so far and the routine's result (read after the thread
    // ended).
    int64_t framesPushed = 0;
    int32_t result = 0;
    // Why the stream could not be played (empty when nothing failed or the
    // feed was stopped), read after finished.
    std::string why;
    // Optional: the stream player's callbacks, and a hook that sees each
    // frame as it is pushed (both on the feeding thread's side).
    VQPlayerCB* events = nullptr;
    std::function<void(const VQStreamFrame&)> pushed;
    std::atomic<bool> finished{false};
};

// The thread routine; argument is a VQFeederJob. 0 at the end of the file
// (once the pushed frames have played) or when asked to stop, -1 when the
// file or the player cannot be opened.
int32_t RunTransportStreamFeeder(void* argument);
