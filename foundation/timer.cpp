// The 2 ms presentation timer. The tick thread sleeps to absolute deadlines so
// the mean period stays exact, with timer slack 1 ns and SCHED_FIFO when the
// process may use it.
#include "foundation/timer.h"

#include "foundation/vq_time.h"

#include <atomic>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

namespace {

// A dedicated thread turns absolute clock deadlines into ticks, and each tick walks the client
// table under the lock and calls the clients whose tick count has reached its target. Registration
// and suspension edit that same table from other threads. Clients are named by pointer plus a slot
// hint, because removing one shifts the later slots down. A process-wide atomic pointer publishes
// one timer but does not own it.
std::atomic<VQTimer*> g_timer{nullptr};
std::atomic<uint32_t> g_nextTimerId{1};

// Keeps tv_nsec below one second, which clock_nanosleep requires: 10 s 999000000 ns plus 2 ms
// becomes 11 s 1000000 ns.
void addMilliseconds(struct timespec* t, int32_t ms)
{
    t->tv_nsec += static_cast<long>(ms) * 1000000L;
    while (t->tv_nsec >= 1000000000L) {
        t->tv_nsec -= 1000000000L;
        ++t->tv_sec;
    }
}

// Both settings apply to the calling thread, so this has to run on the timer thread itself.
void raiseTimerThreadPriority()
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    struct sched_param param {};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    // Best effort: without the privilege the thread stays SCHED_OTHER.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

VQTimer* VQTimerGet()
{
    return g_timer.load();
}

void VQTimerSet(VQTimer* timer)
{
    g_timer.store(timer);
}

void VQTimerBase::Tick()
{
    if (callback)
        callback(user);
}

// The sleep is relative and starts after Tick returns, so a cycle lasts the period plus the time
// Tick took. The whole period goes into tv_nsec, so it must stay below 1000 ms.
int32_t VQTimerBase::Run()
{
    while (!thread.stop) {
        Tick();
        struct timespec delay {0, static_cast<long>(period) * 1000000L};
        nanosleep(&delay, nullptr);
    }
    return 0;
}

VQTimer::~VQTimer()
{
    // The thread uses this object's table and lock, and destroying a joinable std::thread would
    // terminate the process.
    StopTimer();
}

int32_t VQTimer::StartTimer()
{
    period = 2;
    // Joins an earlier thread first, since assigning over a joinable std::thread terminates the
    // process.
    StopTimer();
    // Set before the thread exists; otherwise timerLoop could read false and end at once.
    timerRunning_ = true;
    try {
        timerThread_ = std::thread([this] { timerLoop(); });
    } catch (...) {
        timerRunning_ = false;
        return 0;
    }
    timerId = g_nextTimerId++;
    return 1;
}

// Must not be called from a client's callback, because the timer thread cannot join itself.
void VQTimer::StopTimer()
{
    timerRunning_ = false;
    if (timerThread_.joinable())
        timerThread_.join();
    timerId = 0;
}

void VQTimer::timerLoop()
{
    raiseTimerThreadPriority();
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    while (timerRunning_) {
        addMilliseconds(&deadline, period);
        // A signal can end the sleep early; the deadline is absolute, so sleeping again does not
        // lengthen the period.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
        }
        if (!timerRunning_)
            break;
        Tick();
        // After a long stall, restart from now instead of catching up in a burst.
        struct timespec current {};
        clock_gettime(CLOCK_MONOTONIC, &current);
        // Compares whole seconds, so the restart happens at a lag of somewhere between one and two
        // seconds. Shorter lags are caught up by ticks whose deadlines have already passed.
        if (current.tv_sec > deadline.tv_sec + 1)
            deadline = current;
    }
}

int32_t VQTimer::findSlot(int32_t hint, void* client) const
{
    if (!client)
        return -1;
    // The hint is only a shortcut: an Unregister may have moved the client, so a mismatch falls
    // back to the scan.
    if (hint >= 0 && hint < clientCount && clients[hint].client == client)
        return hint;
    for (int32_t i = 0; i < clientCount; ++i)
        if (clients[i].client == client)
            return i;
    return -1;
}

int32_t VQTimer::Register(void* client, void* user, VQTimerCallback cb)
{
    if (!client)
        return -1;
    std::lock_guard<std::mutex> guard(lock_);
    int32_t slot = findSlot(-1, client);
    if (slot < 0) {
        if (clientCount >= kVQTimerSlots)
            return -1;
        slot = clientCount++;
    }
    VQTimerClient& c = clients[slot];
    c.client = client;
    c.user = user;
    c.interval = kVQDefaultFrameInterval;
    c.ticksPerCall = kVQDefaultFrameInterval / period;
    c.carry = 0;
    c.callback = cb;
    c.suspended = 0;
    return slot;
}

int32_t VQTimer::Unregister(int32_t hint, void* client)
{
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t slot = findSlot(hint, client);
    if (slot < 0)
        return 0;
    // Later slots move down with every field, the suspended flag included, so
    // a suspended client stays uncalled until it resumes.
    for (int32_t i = slot; i + 1 < clientCount; ++i)
        clients[i] = clients[i + 1];
    // Register does not write tickCount or lastCall, so the vacated slot is reset here for the
    // next new client.
    clients[clientCount - 1] = VQTimerClient{};
    --clientCount;
    return 1;
}

int32_t VQTimer::Suspend(int32_t hint, void* client)
{
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t slot = findSlot(hint, client);
    if (slot < 0)
        return 0;
    clients[slot].suspended = 1;
    return 1;
}

int32_t VQTimer::Resume(int32_t hint, void* client)
{
    std::lock_guard<std::mutex> guard(lock_);
    const int32_t slot = findSlot(hint, client);
    if (slot < 0)
        return 0;
    clients[slot].suspended = 0;
    return 1;
}

int32_t VQTimer::SetInterval(int32_t intervalMs, int32_t hint, void* client)
{
    const int32_t slot = findSlot(hint, client);
    if (slot < 0)
        return 0;
    clients[slot].interval = intervalMs;
    // An interval shorter than the period gives 0, which makes the client due on every tick.
    clients[slot].ticksPerCall = intervalMs / period;
    clients[slot].carry = 0;
    return 1;
}

void VQTimer::Tick()
{
    std::lock_guard<std::mutex> guard(lock_);
    for (int32_t i = 0; i < clientCount; ++i) {
        VQTimerClient& c = clients[i];
        // Neither tickCount nor lastCall moves while suspended, so the first call after a resume
        // reports the suspended time as elapsed too.
        if (c.suspended)
            continue;
        const uint32_t current = now ? now() : GetTickCountMs();
        if (++c.tickCount < c.ticksPerCall)
            continue;
        // A lastCall of 0 means not called yet, so the nominal interval is reported. The unsigned
        // subtraction survives the 32-bit wrap: from 0xFFFFFFFE to 3 is 5 ms.
        const int32_t elapsed = c.lastCall == 0 ? c.interval : static_cast<int32_t>(current - c.lastCall);
        if (c.callback)
            c.callback(i, c.client, c.user, elapsed);
        // The callback may have changed the interval (SetInterval).
        VQTimerClient& after = clients[i];
        after.tickCount = 0;
        // Uses the time read before the callback, so the callback's own duration counts towards
        // the next elapsed value.
        after.lastCall = current;
        if (after.interval >= period) {
            // With 7 ms and a 2 ms period, one call leaves carry 1 and waits 3 ticks; the next
            // brings carry to 2, drops it to 0 and waits 4. Carry stays below the period, so one
            // subtraction is enough.
            after.carry += after.interval % period;
            after.ticksPerCall = after.interval / period;
            if (after.carry >= period) {
                after.carry -= period;
                ++after.ticksPerCall;
            }
        }
    }
}

int32_t VQTimer::ClientCount()
{
    std::lock_guard<std::mutex> guard(lock_);
    return clientCount;
}

VQTimerClient VQTimer::Client(int32_t slot)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (slot < 0 || slot >= kVQTimerSlots)
        return VQTimerClient{};
    return clients[slot];
}
