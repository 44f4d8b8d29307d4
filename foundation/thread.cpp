// VQThread over std::thread. A finished flag lets Stop wait with a timeout,
// which std::thread itself cannot.
#include "foundation/thread.h"

#include <chrono>

VQThread::~VQThread()
{
    stop = 1;
    stopEvent.Set();
    join(-1);
}

int32_t VQThread::defaultRoutine(void* argument)
{
    if (!argument)
        return -1;
    return static_cast<VQThread*>(argument)->Run();
}

int32_t VQThread::Start(VQThreadRoutine routine, void* argument)
{
    // A restart does not ask the previous worker to stop; it waits without limit until that
    // routine returns by itself.
    if (handle_.joinable())
        join(-1);
    if (!routine) {
        routine = &VQThread::defaultRoutine;
        argument = this;
    }
    // Cleared before the thread exists, so the new worker cannot read the 1 left by an earlier
    // Stop.
    stop = 0;
    // Each run gets its own flag, so a worker detached by an earlier timeout cannot mark this run
    // finished.
    finished_ = std::make_shared<std::atomic<bool>>(false);
    try {
        handle_ = std::thread([finished = finished_, routine, argument] {
            routine(argument);
            *finished = true;
        });
    } catch (...) {
        stop = 1;
        *finished_ = true;
        return 0;
    }
    return 1;
}

int32_t VQThread::Stop(int32_t timeoutMs)
{
    stop = 1;
    // The flag is set first, so a worker woken from WaitStop already sees stop as 1.
    stopEvent.Set();
    join(timeoutMs);
    return 1;
}

bool VQThread::IsCurrent() const
{
    return handle_.joinable() && handle_.get_id() == std::this_thread::get_id();
}

void VQThread::join(int32_t timeoutMs)
{
    if (!handle_.joinable())
        return;
    if (handle_.get_id() == std::this_thread::get_id()) {
        // A worker stopping itself cannot wait for itself.
        handle_.detach();
        return;
    }
    if (timeoutMs >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!*finished_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!*finished_) {
            handle_.detach();
            return;
        }
    }
    // A negative timeout comes straight here; otherwise the routine has returned and only the
    // thread's exit remains.
    handle_.join();
}
