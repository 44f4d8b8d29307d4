// Clock functions. One process-wide clock lock serialises the conversions from
// epoch time to calendar fields (lock order: README "Locks").
#include "foundation/vq_time.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

std::mutex g_clockLock;
std::atomic<VQClockSource> g_clockSource{nullptr};

int64_t systemNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Division truncates towards zero, so an inexact negative quotient is one too high: -1 / 1000
    // gives 0 and becomes -1, while -2000 / 1000 stays -2.
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

void fillFromEpochMs(VQTime* out, int64_t ms)
{
    const int64_t seconds = floorDiv(ms, 1000);
    const time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        localtime_r(&t, &fields);
    }
    // The field has 16 bits, so a year above 65535 keeps only its low bits.
    out->year = static_cast<uint16_t>(fields.tm_year + 1900);
    out->month = static_cast<uint8_t>(fields.tm_mon + 1);
    out->day = static_cast<uint8_t>(fields.tm_mday);
    out->hour = static_cast<uint8_t>(fields.tm_hour);
    out->minute = static_cast<uint8_t>(fields.tm_min);
    out->second = static_cast<uint8_t>(fields.tm_sec);
    // The remainder, not ms - seconds * 1000, which overflows near the ends
    // of the range (times read from files can hold any value).
    const int64_t remainder = ms % 1000;
    // Pairs with floorDiv for times before 1970: -1 ms is second -1 and millisecond 999.
    out->millisecond = static_cast<uint16_t>(remainder < 0 ? remainder + 1000 : remainder);
}

} // namespace

void SetClockSource(VQClockSource source)
{
    g_clockSource.store(source);
}

void GetLocalTime(VQTime* out)
{
    if (!out)
        return;
    // Loaded once, so a SetClockSource(nullptr) on another thread cannot slip in between the test
    // and the call.
    VQClockSource source = g_clockSource.load();
    fillFromEpochMs(out, source ? source() : systemNowMs());
}

void TimeFromMilliseconds(VQTime* out, int64_t epochMs, int32_t offsetMs)
{
    if (!out)
        return;
    // Saturates instead of overflowing at the ends of the range.
    int64_t ms = epochMs;
    // The limit is moved to the side that cannot overflow. For epochMs INT64_MAX - 5 and offset
    // 10, the limit is INT64_MAX - 10, so the result is INT64_MAX.
    if (offsetMs > 0)
        ms = epochMs > INT64_MAX - offsetMs ? INT64_MAX : epochMs + offsetMs;
    else if (offsetMs < 0)
        ms = epochMs < INT64_MIN - offsetMs ? INT64_MIN : epochMs + offsetMs;
    fillFromEpochMs(out, ms);
}

int64_t MillisecondsFromTime(const VQTime& time)
{
    struct tm fields {};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = time.second;
    // Lets mktime decide whether daylight saving applies; 0 would shift summer times in zones that
    // use it. An hour repeated when clocks go back is ambiguous, so converting there and back may
    // differ by that hour.
    fields.tm_isdst = -1;
    time_t seconds;
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        seconds = mktime(&fields);
    }
    return static_cast<int64_t>(seconds) * 1000 + time.millisecond;
}

uint32_t GetTickCountMs()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and cut afterwards: 12 s and 345678901 ns give 12345. The result wraps
    // about every 49.7 days, so compare two counts by unsigned subtraction, as VQTimer::Tick does.
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
    return static_cast<uint32_t>(ms);
}
