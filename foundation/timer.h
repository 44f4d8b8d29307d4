// The presentation timer: a 2 ms periodic tick that calls up to 128
// registered clients, each at its own interval.
#pragma once

#include "foundation/frame_interval.h"
#include "foundation/thread.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class VQTimerBase {
public:
    VQTimerBase() = default;
    virtual ~VQTimerBase() = default;
    virtual void Tick();
    // Alternative loop: Tick, then sleep `period` ms, until thread.stop.
    virtual int32_t Run();

    void (*callback)(int32_t user) = nullptr;
    int32_t user = 0;
    uint32_t timerId = 0;
    int32_t period = 2;
    VQThread thread;
};

using VQTimerCallback = void (*)(int32_t slot, void* client, void* user, int32_t elapsedMs);

struct VQTimerClient {
    void* client = nullptr;
    void* user = nullptr;
    int32_t ticksPerCall = -1;
    int32_t tickCount = 0;
    int32_t interval = -1;
    // Milliseconds of the interval that whole ticks left over, carried to
    // the next wait so that an interval that is not a multiple of the
    // period is kept on average (5 ms: 2 and 3 ticks in turn).
    int32_t carry = 0;
    uint32_t lastCall = 0;
    VQTimerCallback callback = nullptr;
    int32_t suspended = 0;
};

constexpr int32_t kVQTimerSlots = 128;

// Threads and locks (order: README "Locks"): `lock_` guards clientCount and
// clients[]. Tick runs on the timer thread and calls the due clients while
// it holds lock_; Register, Unregister, Suspend and Resume come from other
// threads and take lock_, so a Suspend or Unregister returns only after a
// call in progress has finished. A client's callback therefore must not
// call the methods that lock (Register, Unregister, Suspend, Resume,
// ClientCount, Client); it may call SetInterval, which takes no lock
// because it runs inside a callback under lock_ (or while no tick runs).
// `now` is set before the timer starts.
class VQTimer : public VQTimerBase {
public:
    VQTimer() = default;
    ~VQTimer() override;

    // Starts the 2 ms periodic tick on its own thread; 1 when it started.
    int32_t StartTimer();
    // Stops the tick and waits for the timer thread to end.
    void StopTimer();

    // Slot index or -1. Registering the same client again returns its slot.
    int32_t Register(void* client, void* user, VQTimerCallback callback);
    int32_t Unregister(int32_t hint, void* client);
    int32_t Suspend(int32_t hint, void* client);
    int32_t Resume(int32_t hint, void* client);
    // Only from inside a client's callback, or while no tick runs.
    int32_t SetInterval(int32_t intervalMs, int32_t hint, void* client);
    void Tick() override;

    // Copies of the table for inspection, taken under the lock.
    int32_t ClientCount();
    VQTimerClient Client(int32_t slot);

    // The tick source Tick reads; tests may replace it.
    uint32_t (*now)() = nullptr;

private:
    std::mutex lock_;
    int32_t clientCount = 0;
    VQTimerClient clients[kVQTimerSlots];

    int32_t findSlot(int32_t hint, void* client) const;
    void timerLoop();

    std::thread timerThread_;
    std::atomic<bool> timerRunning_{false};
};

// The process-wide timer; null until the host creates one.
VQTimer* VQTimerGet();
void VQTimerSet(VQTimer* timer);
