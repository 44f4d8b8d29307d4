// An auto-reset event: Set wakes one waiter (or the next Wait) and the event
// resets as that wait returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class VQEvent {
public:
    void Set();
    void Reset();
    // Waits up to timeoutMs (-1: without limit). True when signalled.
    bool Wait(int32_t timeoutMs);

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool signalled_ = false;
};
