// The dialog's feeding thread: runs one routine at a time and asks it to
// stop through a flag the routine polls and a wait that a stop ends early.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

using VQFeedRoutine = int32_t (*)(void* argument);

// Threads: the GUI thread calls Start and Stop; the routine, on the feeding
// thread, calls StopRequested and WaitStop. lock_ guards stopping_ for the
// waits; stop_ is also read without it.
class VQFeedThread {
public:
    VQFeedThread() = default;
    ~VQFeedThread() { Stop(); }
    VQFeedThread(const VQFeedThread&) = delete;
    VQFeedThread& operator=(const VQFeedThread&) = delete;

    // Runs routine(argument) on a new thread, after stopping an earlier
    // one; 1 on success.
    int32_t Start(VQFeedRoutine routine, void* argument);
    // Asks the routine to stop and waits for it to end.
    void Stop();

    bool StopRequested() const { return stop_.load(); }
    // Waits up to ms for a stop request; true when one came.
    bool WaitStop(int32_t ms);

private:
    std::thread thread_;
    std::atomic<bool> stop_{true};
    std::mutex lock_;
    std::condition_variable wake_;
};
