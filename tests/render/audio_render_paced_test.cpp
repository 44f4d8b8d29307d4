// The paced device model: the null sink consumes sound in real time, stops
// while paused, and drops its buffer on a flush.
#include "render/audio_render_paced.h"

#include "audio_test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;

TEST(AudioRenderPaced, NullSinkClockFollowsRealTime)
{
    VQPlayerAudioRenderNull r;
    r.Configure(16, 2, 48000);
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    const auto block = testPattern(7680, 1); // 40 ms
    const auto start = steady_clock::now();
    int64_t timestamp = 0;
    while (steady_clock::now() - start < milliseconds(1200)) {
        ASSERT_TRUE(submitWaiting(r, block, timestamp));
        timestamp += 40;
    }
    const int64_t elapsedMs = duration_cast<milliseconds>(steady_clock::now() - start).count();
    const int64_t clockMs = r.clock.load();
    // The device runs a few chunks ahead of what is heard; the bounds allow
    // for a loaded machine.
    EXPECT_GT(clockMs, elapsedMs - 500);
    EXPECT_LT(clockMs, elapsedMs + 400);
    const int64_t playedMs = r.PlayedFrames() * 1000 / 48000;
    EXPECT_GT(playedMs, elapsedMs - 500);
    EXPECT_LE(playedMs, elapsedMs + 50);
}

TEST(AudioRenderPaced, PauseFreezesAndFlushDropsTheDeviceBuffer)
{
    FastClock fast;
    VQPlayerAudioRenderNull r;
    r.sinkClock = &fast;
    r.Configure(16, 1, 8000);
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    const auto block = testPattern(640 * 8, 2);
    ASSERT_TRUE(submitWaiting(r, block, 320));
    ASSERT_TRUE(waitQueueDrained(r));
    EXPECT_EQ(r.WrittenFrames(), 8 * 320);
    EXPECT_EQ(r.clock.load(), 320);
    // The feeder waits for room, so the device keeps at most a few chunks.
    EXPECT_LE(r.WrittenFrames() - r.PlayedFrames(), kVQAudioChunksAhead * 320);

    ASSERT_EQ(r.Pause(), 1);
    const int64_t played = r.PlayedFrames();
    fast.now += 1000000;
    EXPECT_EQ(r.PlayedFrames(), played);

    ASSERT_EQ(r.Flush(), 1);
    EXPECT_EQ(r.PlayedFrames(), r.WrittenFrames());
    ASSERT_EQ(r.Play(), 1);
    fast.now += 1000000;
    EXPECT_EQ(r.PlayedFrames(), r.WrittenFrames()) << "an empty buffer banks no time";
}
