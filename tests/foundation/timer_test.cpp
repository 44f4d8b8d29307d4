// The timer's client table driven tick by tick with an injected tick count.
#include "foundation/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Drives VQTimer's client table without real time. The fixture puts fakeNow in place of the
// timer's clock, and each tick() moves g_now by 2 ms before calling Tick, so the tests can say
// exactly when a call is due. record logs the calls in g_calls. Clients are known by their
// pointer, while the slot passed along with it is only a hint, because removing a client moves the
// later ones down. The last test runs the real timer thread instead.
uint32_t g_now = 1000;
uint32_t fakeNow()
{
    return g_now;
}

struct Call {
    int32_t slot;
    void* client;
    int32_t elapsed;
};
std::vector<Call> g_calls;

void record(int32_t slot, void* client, void*, int32_t elapsed)
{
    g_calls.push_back({slot, client, elapsed});
}

class TimerTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock and the call log are globals that outlive the fixture, so each test has to
        // reset them.
        g_now = 1000;
        g_calls.clear();
        timer.now = fakeNow;
    }
    // Advances the clock by one period and ticks.
    void tick(int32_t n = 1)
    {
        for (int32_t i = 0; i < n; ++i) {
            g_now += 2;
            timer.Tick();
        }
    }
    VQTimer timer;
    int a = 0, b = 0, c = 0;
};

TEST_F(TimerTable, RegisterTwiceReusesTheSlot)
{
    EXPECT_EQ(timer.Register(&a, nullptr, record), 0);
    EXPECT_EQ(timer.Register(&b, nullptr, record), 1);
    EXPECT_EQ(timer.Register(&a, nullptr, record), 0);
    EXPECT_EQ(timer.ClientCount(), 2);
    EXPECT_EQ(timer.Register(nullptr, nullptr, record), -1);
}

TEST_F(TimerTable, TableFullReturnsMinusOne)
{
    // Only the addresses of the elements matter, as distinct client keys. The vector has its full
    // size from the start, so they do not move.
    std::vector<int> clients(kVQTimerSlots + 1);
    for (int32_t i = 0; i < kVQTimerSlots; ++i)
        ASSERT_EQ(timer.Register(&clients[i], nullptr, record), i);
    EXPECT_EQ(timer.Register(&clients[kVQTimerSlots], nullptr, record), -1);
}

TEST_F(TimerTable, FirstCallReportsTheIntervalThenRealElapsed)
{
    timer.Register(&a, nullptr, record);
    tick(19);
    EXPECT_TRUE(g_calls.empty());
    tick(); // 20 ticks of 2 ms = 40 ms
    ASSERT_EQ(g_calls.size(), 1u);
    // There is no earlier call to measure from, so the interval itself is reported. The second
    // call measures the clock: 1080 - 1040 = 40.
    EXPECT_EQ(g_calls[0].elapsed, 40);
    tick(20);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].elapsed, 40);
}

TEST_F(TimerTable, SetIntervalArithmetic)
{
    const int32_t slot = timer.Register(&a, nullptr, record);
    // The interval is divided by the 2 ms period and rounded down: 5 / 2 = 2 ticks.
    ASSERT_EQ(timer.SetInterval(5, slot, &a), 1);
    EXPECT_EQ(timer.Client(slot).ticksPerCall, 2);
    // 1 / 2 rounds down to 0, which is accepted and makes the client due on every tick.
    ASSERT_EQ(timer.SetInterval(1, slot, &a), 1);
    EXPECT_EQ(timer.Client(slot).ticksPerCall, 0);
    tick(3);
    EXPECT_EQ(g_calls.size(), 3u); // a call on every tick
    // Slot 0 belongs to a, and b was never registered, so the pointer decides and the request is
    // refused.
    EXPECT_EQ(timer.SetInterval(10, 0, &b), 0);
}

// Intervals that are not a multiple of the 2 ms period are kept on average:
// whole ticks alternate so that the calls run at the asked rate.
TEST_F(TimerTable, OddIntervalsKeepTheirMeanRate)
{
    struct Case {
        int32_t interval;
        int32_t meanTimes100; // expected mean spacing of the calls, in 1/100 ms
    };
    const Case cases[] = {{5, 500}, {7, 700}, {33, 3300}, {40, 4000}, {3, 300}, {1, 200}};
    for (const Case& c : cases) {
        g_calls.clear();
        VQTimer t;
        t.now = fakeNow;
        const int32_t slot = t.Register(&a, nullptr, record);
        ASSERT_EQ(t.SetInterval(c.interval, slot, &a), 1);
        const uint32_t start = g_now;
        uint32_t firstCall = 0;
        uint32_t lastCall = 0;
        for (int32_t i = 0; i < 20000; ++i) {
            g_now += 2;
            const size_t before = g_calls.size();
            t.Tick();
            if (g_calls.size() != before) {
                if (firstCall == 0)
                    firstCall = g_now;
                lastCall = g_now;
            }
        }
        ASSERT_GT(g_calls.size(), 2u) << c.interval;
        const double mean = double(lastCall - firstCall) / double(g_calls.size() - 1);
        EXPECT_NEAR(mean * 100, c.meanTimes100, 1) << "interval " << c.interval << " from " << start;
    }
}

TEST_F(TimerTable, UnregisterMovesLaterSlotsWithTheirState)
{
    timer.Register(&a, nullptr, record);
    timer.Register(&b, nullptr, record);
    timer.Register(&c, nullptr, record);
    timer.SetInterval(6, 1, &b);  // 3 ticks per call
    timer.SetInterval(10, 2, &c); // 5 ticks per call
    tick(4);                      // b called at tick 3; c has 4 ticks counted
    // Saved before the removal to show that the time of the last call moves along with its client.
    const uint32_t bLast = timer.Client(1).lastCall;
    ASSERT_NE(bLast, 0u);

    // b moves from slot 1 to 0 and c from 2 to 1; the slot freed at the end goes back to null and
    // -1.
    ASSERT_EQ(timer.Unregister(0, &a), 1);
    EXPECT_EQ(timer.ClientCount(), 2);
    EXPECT_EQ(timer.Client(0).client, &b);
    EXPECT_EQ(timer.Client(0).interval, 6);
    // Of the 4 ticks so far, the call at tick 3 restarted b's count, leaving 1.
    EXPECT_EQ(timer.Client(0).tickCount, 1);
    EXPECT_EQ(timer.Client(0).lastCall, bLast);
    EXPECT_EQ(timer.Client(1).client, &c);
    EXPECT_EQ(timer.Client(1).tickCount, 4);
    EXPECT_EQ(timer.Client(2).client, nullptr);
    EXPECT_EQ(timer.Client(2).interval, -1);
    EXPECT_EQ(timer.Client(2).ticksPerCall, -1);

    g_calls.clear();
    // b is only at its second tick of three, so c's call is the only one. Had the move reset c's
    // count, there would be none.
    tick(); // c reaches 5 ticks at its new slot 1
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].slot, 1);
    EXPECT_EQ(g_calls[0].client, &c);

    // A wrong hint still finds the client; an unknown client is refused.
    EXPECT_EQ(timer.Unregister(0, &c), 1);
    EXPECT_EQ(timer.Unregister(0, &a), 0);
}

TEST_F(TimerTable, SuspendedClientStaysSilentEvenWhenMoved)
{
    timer.Register(&a, nullptr, record);
    timer.Register(&b, nullptr, record);
    // 2 ms is one tick, so an active client would be called on every tick below.
    timer.SetInterval(2, 0, &a);
    timer.SetInterval(2, 1, &b);
    ASSERT_EQ(timer.Suspend(1, &b), 1);
    ASSERT_EQ(timer.Unregister(0, &a), 1); // b moves to slot 0
    // Five ticks would bring five calls if b's suspension had been left behind in slot 1.
    tick(5);
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(timer.Resume(5, &b), 1); // bad hint: searched
    tick();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].client, &b);
    EXPECT_EQ(timer.Suspend(0, &c), 0);
}

// Atomic because the timer's own thread counts while the test thread reads.
std::atomic<int> g_realCalls{0};
void countReal(int32_t, void*, void*, int32_t)
{
    ++g_realCalls;
}

TEST(TimerThread, TicksAndStopsSynchronously)
{
    VQTimer timer;
    int client = 0;
    timer.Register(&client, nullptr, countReal);
    timer.SetInterval(2, 0, &client);
    ASSERT_EQ(timer.StartTimer(), 1);
    EXPECT_NE(timer.timerId, 0u);
    // Waits at most 500 * 10 ms = 5 s and leaves as soon as five calls have come, so a slow
    // machine does not fail the test.
    for (int i = 0; i < 500 && g_realCalls < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timer.StopTimer();
    EXPECT_GE(g_realCalls.load(), 5);
    const int after = g_realCalls;
    // 20 ms is ten periods of this client, time enough for a timer still running to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(g_realCalls.load(), after); // no call after StopTimer returned
    EXPECT_EQ(timer.timerId, 0u);
}

} // namespace
