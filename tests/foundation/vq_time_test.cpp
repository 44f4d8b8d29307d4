// Calendar conversions.
#include "foundation/vq_time.h"

#include <gtest/gtest.h>

namespace {

// Converts calendar fields to a 64-bit millisecond count and back, checking carries, a fixed clock
// and the ends of the range. The third argument of TimeFromMilliseconds is an offset in
// milliseconds added before the split into fields: 800 + 300 gives one second and 100 ms.
TEST(Clock, MillisecondCarryMovesIntoSeconds)
{
    VQTime base{};
    base.year = 2013;
    base.month = 5;
    base.day = 7;
    base.hour = 10;
    base.millisecond = 800;
    const int64_t ms = MillisecondsFromTime(base);
    VQTime out;
    TimeFromMilliseconds(&out, ms, 300);
    EXPECT_EQ(out.hour, 10);
    EXPECT_EQ(out.minute, 0);
    EXPECT_EQ(out.second, 1);
    EXPECT_EQ(out.millisecond, 100);
}

TEST(Clock, CarryAcrossMidnightAndYear)
{
    VQTime base{};
    base.year = 2012;
    base.month = 12;
    base.day = 31;
    base.hour = 23;
    base.minute = 59;
    base.second = 59;
    base.millisecond = 999;
    VQTime out;
    // A single millisecond has to carry through every field, from the milliseconds up to the year.
    TimeFromMilliseconds(&out, MillisecondsFromTime(base), 1);
    EXPECT_EQ(out.year, 2013);
    EXPECT_EQ(out.month, 1);
    EXPECT_EQ(out.day, 1);
    EXPECT_EQ(out.hour, 0);
    EXPECT_EQ(out.second, 0);
    EXPECT_EQ(out.millisecond, 0);
}

TEST(Clock, RoundTripAndInjectedSource)
{
    SetClockSource([]() -> int64_t { return 1368000000123LL; });
    VQTime now;
    GetLocalTime(&now);
    // The source is global, so it is taken out right after the one read that needs it, before any
    // check.
    SetClockSource(nullptr);
    EXPECT_EQ(now.millisecond, 123);
    EXPECT_EQ(MillisecondsFromTime(now), 1368000000123LL);
}

// Times read from files can hold any 64-bit value: the ends of the range
// convert without overflow (the calendar fields are then whatever the
// system gives), and an offset saturates.
TEST(Clock, ExtremeMillisecondsConvert)
{
    const struct {
        int64_t ms;
        // INT64_MIN + 1 with -5 stops at INT64_MIN, giving 192; INT64_MAX - 1 with 1000 stops at
        // INT64_MAX, giving 807.
        int32_t offset;
        // Never negative, because seconds round down: -1 ms is second -1 plus 999 ms.
        int millisecond;
    } cases[] = {
        {INT64_MIN, 0, 192}, // -9223372036854775808 = -9223372036854776 s + 192 ms
        {INT64_MIN + 1, -5, 192},
        {INT64_MAX, 0, 807},
        {INT64_MAX - 1, 1000, 807},
        {-1, 0, 999},
    };
    for (const auto& c : cases) {
        VQTime t;
        TimeFromMilliseconds(&t, c.ms, c.offset);
        EXPECT_EQ(t.millisecond, c.millisecond) << c.ms << " + " << c.offset;
    }
}

} // namespace
