// The audio renderer's queue, chunking, clock, drop and flush rules, through a
// device that records every chunk it is given.
#include "render/audio_render_base.h"

#include "foundation/audio_samples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Puts a scripted device under the real queue and feeder thread, so that what reaches the device
// can be compared byte by byte with what was submitted. A test sets the device's switches, then
// calls Configure, Start and usually Play, submits blocks, and polls until the feeder has settled
// before it looks at the results. The mutex covers the recorded stream, the write count and the
// gate's allowance, which the feeder and the test thread share. With the gate closed the feeder
// can be held inside a write, which is how flush and shutdown are caught in the middle of a block.
class RecordingDevice : public VQPlayerAudioRenderBase {
public:
    // Shutdown has to run here, not in the base destructor: by then the mutex and stream would be
    // gone and the overrides no longer callable, while the feeder could still be inside
    // WriteChunk.
    ~RecordingDevice() override { Shutdown(); }

    int32_t Open() override { return openResult; }
    int32_t DevicePlay() override { return 1; }
    int32_t DeviceStop() override { return 1; }
    int32_t WriteChunk(const uint8_t* chunk) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait is cut into 5 ms slices because the base class knows nothing of this condition
        // variable; a stop request is noticed only by asking again. A stopped write returns 0 and
        // records nothing.
        while (gated && allowed == 0) {
            if (stopRequested())
                return 0;
            changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (gated)
            --allowed;
        ++writeCalls;
        stream.insert(stream.end(), chunk, chunk + chunkSize);
        changed.notify_all();
        return 1;
    }
    int32_t ApplyVolume(int32_t level) override
    {
        appliedVolume = level;
        return 1;
    }
    int32_t ClearBuffer() override
    {
        ++clears;
        return 1;
    }
    void Close() override { closed = true; }

    // Lets n more chunks through a gated device.
    void Allow(int32_t n)
    {
        std::lock_guard<std::mutex> lock(mutex);
        allowed += n;
        changed.notify_all();
    }
    std::vector<uint8_t> Stream()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return stream;
    }
    int32_t WriteCalls()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writeCalls;
    }

    int32_t openResult = 1;
    bool gated = false;
    int32_t allowed = 0;
    int32_t writeCalls = 0;
    // Stays -1 until the device is handed a level, since 0 is a real volume.
    int32_t appliedVolume = -1;
    int32_t clears = 0;
    bool closed = false;
    std::vector<uint8_t> stream;
    std::mutex mutex;
    std::condition_variable changed;
};

// Waits (generously) until the feeder has handed every block back.
bool waitIdle(VQPlayerAudioRenderBase& r)
{
    // Both counts are needed: a block the feeder is still working on is no longer ready but not
    // yet free. The loop gives up after about five seconds.
    for (int i = 0; i < 5000; ++i) {
        if (r.blocks.ReadyCount() == 0 && r.blocks.FreeCount() == kVQAudioQueueBlocks)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

template <typename Pred>
bool waitFor(Pred pred)
{
    for (int i = 0; i < 5000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::vector<uint8_t> pattern(int32_t size, int32_t seed)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Seed 1 gives 31, 38, 45 and so on, wrapping at 256. Neighbouring bytes differ and seeds
    // start at different values, so lost, repeated or reordered bytes show up in a comparison.
    for (int32_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 31 + i * 7);
    return bytes;
}

VQFrame frameAt(int64_t timestamp, int64_t position = 0)
{
    VQFrame frame;
    // The timestamp is what the clock shows once the block has been played; the position is what
    // DropUntil compares.
    frame.packet.timestamp = timestamp;
    frame.packet.type = kVQFrameAudio;
    frame.position = position;
    return frame;
}

int32_t submit(VQPlayerAudioRenderBase& r, const std::vector<uint8_t>& bytes, int64_t timestamp,
               int64_t position = 0)
{
    // Gives 0 when the block was queued, 1 when the queue is full and -1 when the renderer is not
    // started.
    return r.SubmitBlock(bytes.data(), static_cast<int32_t>(bytes.size()),
                         frameAt(timestamp, position));
}

std::vector<int64_t> queuedPositions(VQPlayerAudioRenderBase& r)
{
    std::vector<int64_t> positions;
    r.blocks.ForEachReady([&](const VQAudioBlock& block) { positions.push_back(block.header.position); });
    return positions;
}

} // namespace

TEST(AudioRenderBase, VolumeMapping)
{
    // From 1 to 100 the level is volume * 20 - 2000, so 50 gives -1000, and the gain is 65536 *
    // 10^(-1000 / 2000) = 20724. Volume 0 leaves that line: it maps to -10000 and a gain of
    // exactly 0.
    const struct {
        int32_t volume;
        int32_t hundredthsDb;
        int32_t gainQ16;
    } cases[] = {
        {0, -10000, 0}, {100, 0, 65536}, {50, -1000, 20724}, {1, -1980, 6706}, {90, -200, 52057},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VQAudioVolumeToHundredthsDb(c.volume), c.hundredthsDb) << c.volume;
        EXPECT_EQ(VQAudioGainFromHundredthsDb(c.hundredthsDb), c.gainQ16) << c.volume;
    }
}

TEST(AudioRenderBase, GainScalesAndClampsSamples)
{
    // 16-bit: 1000, -1000, 32767, -32768; 8-bit: 228 (+100), 28 (-100).
    uint8_t s16[] = {0xE8, 0x03, 0x18, 0xFC, 0xFF, 0x7F, 0x00, 0x80};
    // 32768 is one half in Q16. 32767 halves to 16383.5 and must come out as 16384, so the result
    // is rounded, not cut off.
    VQAudioApplyGain(s16, sizeof s16, 16, 32768);
    EXPECT_EQ(static_cast<int16_t>(s16[0] | s16[1] << 8), 500);
    EXPECT_EQ(static_cast<int16_t>(s16[2] | s16[3] << 8), -500);
    EXPECT_EQ(static_cast<int16_t>(s16[4] | s16[5] << 8), 16384);
    EXPECT_EQ(static_cast<int16_t>(s16[6] | s16[7] << 8), -16384);
    // 8-bit samples are unsigned around 128, so the gain works on the distance from it: 228 is
    // +100, halved to +50, stored as 178. Silence at 128 stays put.
    uint8_t s8[] = {228, 28, 128};
    VQAudioApplyGain(s8, sizeof s8, 8, 32768);
    EXPECT_EQ(s8[0], 178);
    EXPECT_EQ(s8[1], 78);
    EXPECT_EQ(s8[2], 128);
    uint8_t loud[] = {0x00, 0x40, 0x00, 0xC0}; // 16384, -16384 doubled: clamped
    // The gain is 4.0, which takes 16384 to 65536 and -16384 to -65536, both outside 16 bits.
    VQAudioApplyGain(loud, sizeof loud, 16, 4 * 65536);
    EXPECT_EQ(static_cast<int16_t>(loud[0] | loud[1] << 8), 32767);
    EXPECT_EQ(static_cast<int16_t>(loud[2] | loud[3] << 8), -32768);
}

TEST(AudioRenderBase, StartChecksFormatAndSizesChunks)
{
    // A chunk is 40 ms counted in whole samples per millisecond: 44100 Hz gives 44 * 40 = 1760
    // frames of 4 bytes, 7040 in all. At 20 Hz not one whole sample fits in a millisecond, so
    // Start refuses.
    const struct {
        int32_t bits, channels, rate;
        int32_t started, chunkSize;
    } cases[] = {
        {16, 1, 8000, 1, 640},  {16, 2, 44100, 1, 7040}, {8, 1, 8000, 1, 320},
        {16, 2, 48000, 1, 7680}, {24, 2, 48000, 0, 0},    {16, 3, 48000, 0, 0},
        {16, 1, 0, 0, 0},        {8, 1, 20, 0, 0},        {16, 2, -44100, 0, 0},
    };
    for (const auto& c : cases) {
        RecordingDevice r;
        // Configure accepts even the bad formats; the check comes in Start.
        ASSERT_EQ(r.Configure(c.bits, c.channels, c.rate), 1);
        EXPECT_EQ(r.Start(), c.started) << c.bits << " " << c.channels << " " << c.rate;
        if (c.started) {
            EXPECT_EQ(r.chunkSize, c.chunkSize);
            EXPECT_EQ(r.chunkDuration, 40);
            EXPECT_EQ(r.Configure(8, 1, 8000), 0) << "configure after start";
        }
    }
    RecordingDevice refused;
    refused.openResult = 0;
    refused.Configure(16, 1, 8000);
    EXPECT_EQ(refused.Start(), 0);
    EXPECT_EQ(refused.started.load(), 0);
}

TEST(AudioRenderBase, NotStartedRefusesEverything)
{
    RecordingDevice r;
    const auto bytes = pattern(100, 1);
    EXPECT_EQ(submit(r, bytes, 0), -1);
    EXPECT_EQ(r.Play(), 0);
    EXPECT_EQ(r.Pause(), 0);
    EXPECT_EQ(r.SetVolume(50), 0);
    EXPECT_FALSE(r.IsPlaying());
}

TEST(AudioRenderBase, QueueHoldsSixteenBlocksWithoutPlay)
{
    RecordingDevice r;
    r.Configure(16, 1, 8000);
    ASSERT_EQ(r.Start(), 1);
    const auto bytes = pattern(640, 2);
    // Without Play the feeder takes nothing, so the blocks pile up to the limit. The seventeenth,
    // sent through the other overload, gets 1 for a full queue, which a caller can tell from the
    // -1 of a renderer that is not started.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(submit(r, bytes, i * 40), 0) << i;
    VQAudioSamples samples;
    samples.data = const_cast<uint8_t*>(bytes.data());
    samples.size = static_cast<int32_t>(bytes.size());
    EXPECT_EQ(r.SubmitBlock(samples, frameAt(640)), 1);
    EXPECT_EQ(r.blocks.ReadyCount(), 16);
    EXPECT_EQ(r.WriteCalls(), 0);
}

TEST(AudioRenderBase, ChunkingAccumulatesAndMovesTheClock)
{
    RecordingDevice r;
    r.Configure(16, 1, 8000); // 640-byte chunks
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    std::vector<uint8_t> all;
    // Trace of the remainder: 300, then 500, then 900 less one chunk leaves 260; 260 + 1290 = 1550
    // less two chunks leaves 270; 270 + 370 = 640 leaves nothing. The clock takes the timestamp of
    // a block only if that block completed a chunk.
    const struct {
        int32_t size;
        int64_t timestamp;
        int32_t chunksAfter;
        int64_t clockAfter;
        int32_t accumulated;
    } steps[] = {
        {300, 100, 0, 0, 300},    // shorter than a chunk: only accumulated
        {200, 140, 0, 0, 500},    // still short: the clock stays
        {400, 180, 1, 180, 260},  // completes a chunk
        {1290, 220, 3, 220, 270}, // completes one, writes one whole, keeps the rest
        {0, 260, 3, 220, 270},    // empty block: nothing written
        {370, 300, 4, 300, 0},    // exactly completes a chunk
    };
    int seed = 0;
    for (const auto& s : steps) {
        const auto bytes = pattern(s.size, ++seed);
        all.insert(all.end(), bytes.begin(), bytes.end());
        ASSERT_EQ(submit(r, bytes, s.timestamp), 0);
        // The feeder owns the accumulator while it works, so the checks wait until it has handed
        // the block back.
        ASSERT_TRUE(waitIdle(r));
        EXPECT_EQ(r.WriteCalls(), s.chunksAfter) << s.timestamp;
        EXPECT_EQ(r.clock.load(), s.clockAfter) << s.timestamp;
        EXPECT_EQ(r.accumulator.len, s.accumulated) << s.timestamp;
    }
    const auto stream = r.Stream();
    // The sizes add up to 2560 bytes, exactly four chunks, so the whole input must have come
    // through.
    ASSERT_EQ(stream.size(), 4u * 640);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), all.begin()));
}

TEST(AudioRenderBase, PauseHoldsTheQueue)
{
    RecordingDevice r;
    r.Configure(16, 1, 8000);
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    ASSERT_EQ(r.Pause(), 1);
    const auto bytes = pattern(640, 3);
    ASSERT_EQ(submit(r, bytes, 40), 0);
    // That nothing happens cannot be waited for, so the feeder gets 100 ms in which it could
    // wrongly write.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(r.WriteCalls(), 0);
    EXPECT_EQ(r.blocks.ReadyCount(), 1);
    ASSERT_EQ(r.Play(), 1);
    EXPECT_TRUE(waitFor([&] { return r.clock.load() == 40; }));
    EXPECT_EQ(r.WriteCalls(), 1);
}

TEST(AudioRenderBase, DropUntilReturnsBlocksBeforeThePosition)
{
    // A block at exactly the position is kept: 300 keeps 300, while 301 drops it. A position
    // before the first block drops nothing, one past the last empties the queue.
    const struct {
        int64_t position;
        std::vector<int64_t> kept;
    } cases[] = {
        {300, {300, 400, 500}},
        {301, {400, 500}},
        {100, {100, 200, 300, 400, 500}},
        {-5, {100, 200, 300, 400, 500}},
        {100000, {}},
    };
    for (const auto& c : cases) {
        RecordingDevice r;
        r.Configure(16, 1, 8000);
        ASSERT_EQ(r.Start(), 1);
        const auto bytes = pattern(64, 4);
        // Timestamps are a tenth of the positions, so comparing the wrong field would show: at 300
        // it would drop all five blocks.
        for (int64_t p : {100, 200, 300, 400, 500})
            ASSERT_EQ(submit(r, bytes, p / 10, p), 0);
        r.DropUntil(c.position);
        EXPECT_EQ(queuedPositions(r), c.kept) << c.position;
        // Dropped blocks must return to the free list, or the queue would shrink with each seek.
        EXPECT_EQ(r.blocks.FreeCount() + r.blocks.ReadyCount(), kVQAudioQueueBlocks);
    }
}

TEST(AudioRenderBase, FlushStopsWithinAChunkAndEmptiesEverything)
{
    RecordingDevice r;
    r.gated = true;
    r.Configure(16, 1, 8000);
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    // 100 bytes never reach the device, so the closed gate does not hold this block up.
    ASSERT_EQ(submit(r, pattern(100, 5), 10), 0); // accumulated
    ASSERT_TRUE(waitIdle(r));
    // With the 100 bytes before it this makes ten chunks and a remainder. The feeder stays in this
    // block while the next two wait in the queue.
    ASSERT_EQ(submit(r, pattern(640 * 10, 6), 20), 0); // ten chunks, gated
    ASSERT_EQ(submit(r, pattern(640, 7), 30), 0);
    ASSERT_EQ(submit(r, pattern(640, 8), 40), 0);
    r.Allow(1);
    ASSERT_TRUE(waitFor([&] { return r.WriteCalls() == 1; }));
    EXPECT_EQ(r.Flush(), 1);
    EXPECT_EQ(r.clears, 1);
    EXPECT_EQ(r.blocks.ReadyCount(), 0);
    EXPECT_EQ(r.accumulator.len, 0);
    // With the gate wide open, a feeder that ignored the flush would go on to write the other nine
    // chunks.
    r.Allow(100);
    ASSERT_TRUE(waitIdle(r));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At most the chunk that was already waiting for the device follows.
    EXPECT_LE(r.WriteCalls(), 2);
    // A block cut short by the flush must not move the clock to its timestamp.
    EXPECT_EQ(r.clock.load(), 0);
    EXPECT_EQ(r.accumulator.len, 0);
}

TEST(AudioRenderBase, VolumeGoesToTheDeviceOnlyWhenStarted)
{
    RecordingDevice r;
    EXPECT_EQ(r.SetVolume(30), 0);
    r.Configure(16, 2, 48000);
    ASSERT_EQ(r.Start(), 1);
    EXPECT_EQ(r.SetVolume(30), 1);
    EXPECT_EQ(r.appliedVolume, 30);
    EXPECT_EQ(r.volume, 30);
}

TEST(AudioRenderBase, ShutdownStopsTheFeederAndClosesTheDevice)
{
    RecordingDevice r;
    r.gated = true; // the feeder is stuck waiting for the device
    r.Configure(16, 1, 8000);
    ASSERT_EQ(r.Start(), 1);
    ASSERT_EQ(r.Play(), 1);
    ASSERT_EQ(submit(r, pattern(640 * 4, 9), 10), 0);
    // Time for the feeder to reach the closed gate, where only the stop request can release it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The destructor calls Shutdown again, so a second call has to be harmless.
    r.Shutdown();
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.started.load(), 0);
    EXPECT_EQ(submit(r, pattern(64, 1), 0), -1);
}
