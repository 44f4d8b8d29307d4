// Callback lines of `vqtool play` and `vqtool stream`.
#include "tools/play_events.h"

#include <cinttypes>
#include <cstdio>

// Each player callback takes the one lock, raises its counter, prints a line if asked, then wakes
// the threads blocked in WaitUntil, which test their predicate on the same counters. The
// constructor fixes the zero point of the printed times.
VQToolPlayEvents::VQToolPlayEvents(bool print)
    : print_(print), start_(std::chrono::steady_clock::now())
{
}

int64_t VQToolPlayEvents::ElapsedMs() const
{
    // Whole milliseconds, cut off rather than rounded: 1999 microseconds give 1. No lock is
    // needed, since start_ is set only at construction.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
}

void VQToolPlayEvents::OnStateChanged(int32_t oldState, int32_t newState, int32_t oldSpeed,
                                      int32_t newSpeed, int32_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_.states;
    // The time is read and the line flushed under the lock, so lines from different threads stay
    // whole and in time order.
    if (print_) {
        std::printf("%" PRId64 " state %d %d %d %d\n", ElapsedMs(), oldState, newState, oldSpeed,
                    newSpeed);
        std::fflush(stdout);
    }
    cond_.notify_all();
}

void VQToolPlayEvents::OnPicturePresent(const VQPicture& picture, int32_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_.presented;
    if (print_) {
        std::printf("%" PRId64 " present %" PRId64 " %" PRId64 "\n", ElapsedMs(),
                    VQPictureTimestamp(picture), VQPicturePosition(picture));
        std::fflush(stdout);
    }
    cond_.notify_all();
}

void VQToolPlayEvents::OnEndOfStream(int32_t)
{
    std::lock_guard<std::mutex> guard(lock_);
    ++counts_.ends;
    if (print_) {
        std::printf("%" PRId64 " end\n", ElapsedMs());
        std::fflush(stdout);
    }
    cond_.notify_all();
}

void VQToolPlayEvents::PrintRequest(const char* script)
{
    // Nothing is counted or notified here; the lock only keeps this line from mixing with callback
    // lines.
    std::lock_guard<std::mutex> guard(lock_);
    if (print_) {
        std::printf("%" PRId64 " request %s\n", ElapsedMs(), script);
        std::fflush(stdout);
    }
}

VQToolPlayEvents::Counts VQToolPlayEvents::Snapshot()
{
    std::lock_guard<std::mutex> guard(lock_);
    return counts_;
}
