// A worker-thread wrapper with a stop flag and an auto-reset stop event.
// Players, the player manager and the application's feeder embed one.
//
// Threads: Start/Stop and destruction come from the owner's thread; the worker
// reads `stop` (atomic) and waits on stopEvent.
#pragma once

#include "foundation/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class VQThread;
using VQThreadRoutine = int32_t (*)(void* argument);

class VQThread {
public:
    VQThread() = default;
    virtual ~VQThread();
    VQThread(const VQThread&) = delete;
    VQThread& operator=(const VQThread&) = delete;

    // Runs routine(argument) on a new thread; a null routine runs this
    // object's Run. 1 on success.
    virtual int32_t Start(VQThreadRoutine routine = nullptr, void* argument = nullptr);
    // Asks the thread to stop and waits up to timeoutMs (-1: without limit).
    // After a timeout the thread is detached and keeps running to its end.
    virtual int32_t Stop(int32_t timeoutMs);
    virtual int32_t Run() { return 0; }

    // True when the calling thread is this object's worker.
    bool IsCurrent() const;
    // Waits on the stop event up to timeoutMs; true when it was signalled.
    bool WaitStop(int32_t timeoutMs) { return stopEvent.Wait(timeoutMs); }
    // Sets the wake flag and signals the event: a worker waiting on it
    // looks at its requests at once (any thread).
    void Wake()
    {
        wake = 1;
        stopEvent.Set();
    }

    int32_t wakeCount = 1;
    std::atomic<int32_t> wake{0};
    std::atomic<int32_t> stop{1};
    VQEvent stopEvent;

private:
    static int32_t defaultRoutine(void* argument);
    void join(int32_t timeoutMs);

    std::thread handle_;
    // Shared with the thread, which may outlive a timed-out Stop.
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(true);
};
