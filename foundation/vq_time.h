// Calendar time with milliseconds, and the clock functions that fill it.
#pragma once

#include <cstdint>

struct VQTime {
    uint16_t year = 0;
    uint8_t month = 0;
    uint8_t day = 0;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint16_t millisecond = 0;
};

// Fills out with the current local calendar time.
void GetLocalTime(VQTime* out);

// Local calendar time of (epochMs + offsetMs), epochMs counted from
// 1970-01-01 00:00 UTC.
void TimeFromMilliseconds(VQTime* out, int64_t epochMs, int32_t offsetMs);

// Local calendar fields back to milliseconds since the epoch.
int64_t MillisecondsFromTime(const VQTime& time);

// Milliseconds of a monotonic clock, truncated to 32 bits (the system tick
// count).
uint32_t GetTickCountMs();

// The source of "now" for GetLocalTime: the system clock unless a test
// installs another (milliseconds since the epoch). Null restores the system.
using VQClockSource = int64_t (*)();
void SetClockSource(VQClockSource source);
