// The stream pacer's schedule, computed from given times: absolute deadlines
// that late wake-ups and the feeder's own work do not move, and a new
// schedule after a long stall.
#include "player/vqplayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = VQStreamPacer::Clock;
using std::chrono::milliseconds;

Clock::time_point at(int64_t ms)
{
    return Clock::time_point(milliseconds(1000000 + ms));
}

int64_t msOf(Clock::time_point t)
{
    return std::chrono::duration_cast<milliseconds>(t - at(0)).count();
}

TEST(StreamPacer, DeadlinesFollowTheFirstFrameWhateverTheFeederDoes)
{
    struct Step {
        int64_t now; // when the feeder asks for the next frame
        int64_t due;
    };
    const struct {
        const char* name;
        int32_t interval;
        std::vector<Step> steps;
    } cases[] = {
        {"on time, after its own work or a late wake-up",
         40,
         {{0, 0}, {5, 40}, {41, 80}, {80, 120}, {123, 160}}},
        {"behind: frames are due at once until it catches up",
         40,
         {{0, 0}, {70, 40}, {75, 80}, {81, 120}, {90, 160}}},
        {"stalled beyond the lag limit: a new schedule",
         40,
         {{0, 0}, {40, 40}, {1081, 1081}, {1082, 1081 + 40}, {1121, 1081 + 80}}},
        {"just within the lag limit: no new schedule", 40, {{0, 0}, {1040, 40}, {1041, 80}}},
        {"another interval", 100, {{0, 0}, {1, 100}, {150, 200}, {201, 300}}},
        {"no interval: every frame is due at once", 0, {{0, 0}, {1, 0}, {7, 0}}},
    };
    for (const auto& c : cases) {
        VQStreamPacer pacer(c.interval);
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(msOf(pacer.NextDue(at(c.steps[i].now))), c.steps[i].due) << c.name << ", frame " << i;
    }
}

// A feeder that sleeps until each deadline, wakes 2 ms late and spends 3 ms
// reading and pushing keeps the rate of its schedule: 275 frames span
// 274 intervals.
TEST(StreamPacer, LateWakeUpsNeverAddUp)
{
    VQStreamPacer pacer(40);
    int64_t now = 0;
    int64_t due = 0;
    for (int n = 0; n < 275; ++n) {
        due = msOf(pacer.NextDue(at(now)));
        EXPECT_EQ(due, int64_t{n} * 40) << n;
        now = (due > now ? due : now) + 2 + 3;
    }
    EXPECT_EQ(due, 274 * 40);
}

} // namespace
