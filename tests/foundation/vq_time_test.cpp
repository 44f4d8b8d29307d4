// Calendar conversions.
#include "foundation/vq_time.h"

#include <gtest/gtest.h>

namespace {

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
    SetClockSource(nullptr);
    EXPECT_EQ(now.millisecond, 123);
    EXPECT_EQ(MillisecondsFromTime(now), 1368000000123LL);
}

} // namespace
