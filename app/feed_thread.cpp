// The dialog's feeding thread.
#include "app/feed_thread.h"

#include <chrono>
#include <system_error>

// Runs one routine at a time: Start joins an earlier run before it clears the flag, and Stop sets
// the flag, wakes WaitStop and joins.
int32_t VQFeedThread::Start(VQFeedRoutine routine, void* argument)
{
    Stop();
    if (!routine)
        return 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = false;
    }
    try {
        thread_ = std::thread([routine, argument] { routine(argument); });
    } catch (const std::system_error&) {
        stop_ = true;
        return 0;
    }
    return 1;
}

void VQFeedThread::Stop()
{
    {
        // Setting the flag under the lock keeps a WaitStop that is about to sleep from missing the
        // notify.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool VQFeedThread::WaitStop(int32_t ms)
{
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
}
