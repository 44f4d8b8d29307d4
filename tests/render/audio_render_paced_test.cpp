// The paced device model: the null sink consumes sound in real time, stops
// while paused, and drops its buffer, and the chunk its feeder holds, on a
// flush.
#include "render/audio_render_paced.h"

#include "audio_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// A clock that never moves: a playing device takes kVQAudioChunksAhead
// chunks and then has no room until it is cleared. It counts the feeder's
// waits.
class FrozenClock : public VQAudioSinkClock {
public:
    int64_t NowUs() override { return 1000000; }
    void SleepUs(int64_t) override
    {
        ++waits;
        std::this_thread::sleep_for(microseconds(100));
    }
    std::atomic<int32_t> waits{0};
};

// A null sink that keeps the first byte of every chunk it consumes.
class KeepingSink : public VQPlayerAudioRenderPaced {
public:
    ~KeepingSink() override { Shutdown(); }
    std::vector<uint8_t> Firsts()
    {
        std::lock_guard<std::mutex> guard(keptLock);
        return firsts;
    }

protected:
    int32_t ConsumeChunk(const uint8_t* chunk, int32_t) override
    {
        std::lock_guard<std::mutex> guard(keptLock);
        firsts.push_back(chunk[0]);
        return 1;
    }

private:
    std::mutex keptLock;
    std::vector<uint8_t> firsts;
};

// Chunks of 640 bytes whose bytes all hold the chunk's mark.
std::vector<uint8_t> markedChunks(std::initializer_list<uint8_t> marks)
{
    std::vector<uint8_t> bytes;
    for (uint8_t mark : marks)
        bytes.insert(bytes.end(), 640, mark);
    return bytes;
}

template <typename Pred>
bool waitFor(Pred pred)
{
    for (int i = 0; i < 5000 && !pred(); ++i)
        std::this_thread::sleep_for(milliseconds(1));
    return pred();
}

} // namespace

// A seek while paused flushes the renderer while its feeder waits for room
// with the next chunk: that chunk is dropped, and after Play the first sound
// is the new position's.
TEST(AudioRenderPaced, FlushWhilePausedDropsTheChunkTheFeederHolds)
{
    FrozenClock frozen;
    KeepingSink r;
    r.sinkClock = &frozen;
    r.Configure(16, 1, 8000); // 640-byte chunks
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    ASSERT_TRUE(submitWaiting(r, markedChunks({1, 2, 3, 4, 5}), 200));
    // Three chunks fill the device; the feeder then waits with the fourth.
    ASSERT_TRUE(waitFor([&] { return r.Firsts().size() == 3 && frozen.waits.load() > 0; }));
    ASSERT_EQ(r.Pause(), 1);
    ASSERT_EQ(r.Flush(), 1);
    ASSERT_TRUE(submitWaiting(r, markedChunks({11, 12}), 1000));
    ASSERT_EQ(r.Play(), 1);
    ASSERT_TRUE(waitFor([&] { return r.Firsts().size() >= 5 && r.clock.load() == 1000; }));
    EXPECT_EQ(r.Firsts(), (std::vector<uint8_t>{1, 2, 3, 11, 12}));
}

namespace {

// A null sink that counts the bytes it consumes.
class CountingSink : public VQPlayerAudioRenderPaced {
public:
    ~CountingSink() override { Shutdown(); }
    std::atomic<int64_t> bytes{0};

protected:
    int32_t ConsumeChunk(const uint8_t*, int32_t size) override
    {
        bytes += size;
        return 1;
    }
};

} // namespace

// The end of the sound writes the bytes short of a chunk as they are (no
// padding), and the input counts as played only once they have been heard.
TEST(AudioRenderPaced, FinishedInputWritesTheTailAndIsPlayedOnceHeard)
{
    FastClock fast;
    CountingSink r;
    r.sinkClock = &fast;
    r.Configure(16, 1, 8000); // 640-byte chunks
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    ASSERT_TRUE(submitWaiting(r, testPattern(640 * 2 + 100, 3), 0));
    ASSERT_TRUE(waitFor([&] { return r.bytes.load() == 640 * 2; }));
    EXPECT_EQ(r.InputPlayed(), 0); // 100 bytes wait for more
    r.FinishInput();
    ASSERT_TRUE(waitFor([&] { return r.bytes.load() == 640 * 2 + 100; }));
    EXPECT_EQ(r.WrittenFrames(), (640 * 2 + 100) / 2);
    fast.now += 1000000;
    EXPECT_TRUE(waitFor([&] { return r.InputPlayed() == 1; }));
}
