// Auto-reset event over a mutex and a condition variable.
#include "foundation/event.h"

#include <chrono>

// Keeps one flag under the mutex: Set raises it, Wait sleeps until it is up and lowers it again,
// so several Sets before a Wait release just one Wait.
void VQEvent::Set()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = true;
    }
    cond_.notify_one();
}

void VQEvent::Reset()
{
    std::lock_guard<std::mutex> guard(mutex_);
    signalled_ = false;
}

bool VQEvent::Wait(int32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0)
        cond_.wait(lock, [this] { return signalled_; });
    else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; }))
        return false;
    // Cleared under the same lock, so no second waiter takes this signal.
    signalled_ = false;
    return true;
}
