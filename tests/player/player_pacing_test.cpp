// Frame-interval measurement and the interval for each state.
#include "foundation/timer.h"
#include "player/player_base.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class PacedPlayer : public VQPlayerBase {
public:
    PacedPlayer() : VQPlayerBase(kVQPlayerDirect) {}
    // Feeds a presented timestamp the way PresentPicture does.
    void shown(int64_t t)
    {
        prevShown = lastShown.load();
        lastShown = t;
    }
};

TEST(FrameInterval, DeclaredRateWins)
{
    PacedPlayer p;
    p.format.video.rateMode = 2;
    p.format.video.frameDuration = 33;
    p.shown(0);
    p.shown(100);
    EXPECT_EQ(p.FrameInterval(), 33);
}

TEST(FrameInterval, MeasuredSpacingAndJumpReset)
{
    PacedPlayer p;
    EXPECT_EQ(p.FrameInterval(), 40); // nothing shown yet
    std::vector<int32_t> got;
    for (int64_t t : {0, 40, 80, 120, 5000, 5040}) {
        p.shown(t);
        got.push_back(p.FrameInterval());
    }
    // 40 before two pictures; then 40s; the jump to 5000 resets; 5040 again
    // needs two pictures after the reset.
    EXPECT_EQ(got, (std::vector<int32_t>{40, 40, 40, 40, 40, 40}));
    EXPECT_EQ(p.intervalCount, 0);
    p.shown(5080);
    EXPECT_EQ(p.FrameInterval(), 40);
    EXPECT_EQ(p.intervalCount, 1);
}

TEST(FrameInterval, ReverseMeasuresTheSameSpacing)
{
    PacedPlayer p;
    for (int64_t t : {400, 360, 320}) {
        p.shown(t);
        p.FrameInterval();
    }
    p.shown(280);
    EXPECT_EQ(p.FrameInterval(), 40);
    EXPECT_EQ(p.meanInterval, 40);
}

uint32_t fixedNow()
{
    return 1000;
}

TEST(TimerInterval, SpeedsGiveTheWorkedValues)
{
    struct Case {
        int32_t state;
        int32_t speed;
        int32_t interval;
        int32_t framesPerTick;
    };
    const Case cases[] = {
        {kVQStatePlay, 1, 40, 1},        {kVQStateFast, 4, 10, 1},  {kVQStateFast, 8, 5, 1},
        {kVQStateReverseFast, 16, 5, 2}, {kVQStateSlow, 2, 80, 1},  {kVQStateReverseSlow, 16, 640, 1},
        {kVQStatePause, 1, 40, 1},
    };
    for (const Case& c : cases) {
        VQTimer timer;
        timer.now = fixedNow;
        PacedPlayer p;
        p.format.video.rateMode = 2;
        p.format.video.frameDuration = 40;
        p.timer = &timer;
        p.timerSlot = timer.Register(&p, &p, nullptr);
        p.state = c.state;
        p.speed = c.speed;
        p.OnTimerInterval(0, &p, 0);
        EXPECT_EQ(p.timerInterval, c.interval) << c.state << "x" << c.speed;
        EXPECT_EQ(timer.clients[p.timerSlot].interval, c.interval) << c.state << "x" << c.speed;
        EXPECT_EQ(p.framesPerTick, c.framesPerTick) << c.state << "x" << c.speed;
    }
}

} // namespace
