// The stream players' frame ring: records, wrap rule, room test, the
// corruption check and the size of the first allocation.
#include "player/frame_ring.h"

#include "source/frame_flat.h"
#include "source/vqg_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

// A video frame whose payload is `size` bytes of `fill`.
struct TestFrame {
    TestFrame(int32_t type, int64_t timestamp, int32_t size, uint8_t fill)
        : bytes(static_cast<size_t>(size), fill)
    {
        frame.packet.type = type;
        frame.packet.timestamp = timestamp;
        frame.packet.payload = VQData{bytes.data(), size};
    }
    int32_t record() const { return VQFrameFlatSize(frame) + kVQRingRecordOverhead; }
    std::vector<uint8_t> bytes;
    VQFrame frame;
};

TEST(FrameRing, WrapsToTheStartAndReadsBackInOrder)
{
    VQFrameRing ring;
    ASSERT_EQ(ring.Allocate(4096), 1);
    TestFrame a(kVQFrameKey, 0, 1500, 0xA1), b(kVQFramePredicted, 40, 1500, 0xB2),
        c(kVQFramePredicted, 80, 1500, 0xC3);
    ASSERT_EQ(ring.Put(a.frame), 1);
    ASSERT_EQ(ring.Put(b.frame), 1);
    const int32_t backEnd = ring.writeOffset;
    EXPECT_EQ(backEnd, a.record() + b.record());
    EXPECT_FALSE(ring.HasRoom(VQFrameFlatSize(c.frame))); // behind w too short, 0..r taken

    VQFrame out;
    ASSERT_EQ(ring.Take(&out), 1);
    EXPECT_EQ(out.packet.timestamp, 0);
    ASSERT_EQ(ring.Put(c.frame), 1); // goes to offset 0
    EXPECT_EQ(ring.wrapEnd, backEnd);
    EXPECT_EQ(ring.writeOffset, c.record());
    EXPECT_EQ(ring.count, 2);

    for (const TestFrame* expected : {&b, &c}) {
        ASSERT_EQ(ring.Take(&out), 1);
        EXPECT_EQ(out.packet.type, expected->frame.packet.type);
        EXPECT_EQ(out.packet.timestamp, expected->frame.packet.timestamp);
        ASSERT_EQ(out.packet.payload.len, 1500);
        EXPECT_EQ(std::memcmp(out.packet.payload.data, expected->bytes.data(), 1500), 0);
    }
    EXPECT_EQ(ring.readOffset, c.record()); // reading jumped to 0 at wrapEnd
    EXPECT_EQ(ring.usedBytes, 0);
    EXPECT_EQ(ring.Take(&out), 0);
}

// The payload size that makes a TestFrame's record exactly `record` bytes.
int32_t payloadForRecord(int32_t record)
{
    return record - TestFrame(kVQFrameKey, 0, 0, 0).record();
}

void expectFrame(const VQFrame& out, const TestFrame& expected)
{
    EXPECT_EQ(out.packet.timestamp, expected.frame.packet.timestamp);
    ASSERT_EQ(out.packet.payload.len, expected.frame.packet.payload.len);
    if (!expected.bytes.empty()) {
        EXPECT_EQ(std::memcmp(out.packet.payload.data, expected.bytes.data(), expected.bytes.size()), 0);
    }
}

TEST(FrameRing, EmptyRingWithTheReaderPastTheMiddleTakesARecordThatWraps)
{
    VQFrameRing ring;
    ASSERT_EQ(ring.Allocate(4096), 1);
    TestFrame a(kVQFrameKey, 0, payloadForRecord(2232), 0xA1),
        b(kVQFramePredicted, 40, payloadForRecord(2244), 0xB2),
        a2(kVQFramePredicted, 80, payloadForRecord(2232), 0xA3);
    VQFrame out;
    ASSERT_EQ(ring.Put(a.frame), 1);
    ASSERT_EQ(ring.Take(&out), 1);
    expectFrame(out, a);
    for (const TestFrame* next : {&b, &a2}) {
        ASSERT_EQ(ring.Put(next->frame), 1); // does not fit behind the reader: goes to 0
        EXPECT_LE(ring.usedBytes, ring.capacity);
        ASSERT_EQ(ring.Take(&out), 1);
        expectFrame(out, *next);
        EXPECT_EQ(ring.usedBytes, 0);
    }
    // Empty, with the reader anywhere: any record up to the capacity fits.
    TestFrame whole(kVQFrameKey, 120, payloadForRecord(4096), 0x5A);
    EXPECT_TRUE(ring.HasRoom(VQFrameFlatSize(whole.frame)));
    ASSERT_EQ(ring.Put(whole.frame), 1);
    ASSERT_EQ(ring.Take(&out), 1);
    expectFrame(out, whole);
}

// Random puts and takes of random sizes, many of them near the capacity,
// against a queue of what was put: every take returns the oldest frame with
// its bytes, the used and count figures match, a refused put changes
// nothing, and an empty ring takes any record that fits the storage.
TEST(FrameRing, AgreesWithAQueueModelAcrossManyWraps)
{
    constexpr int32_t kCapacity = 4096;
    const int32_t smallest = TestFrame(kVQFrameKey, 0, 0, 0).record();
    for (uint32_t seed : {1u, 2u, 3u, 23u}) {
        std::mt19937 random(seed);
        auto uniform = [&](int32_t lo, int32_t hi) {
            return std::uniform_int_distribution<int32_t>(lo, hi)(random);
        };
        VQFrameRing ring;
        ASSERT_EQ(ring.Allocate(kCapacity), 1);
        std::deque<TestFrame> model;
        int64_t modelUsed = 0;
        int32_t wraps = 0;
        int64_t timestamp = 0;
        for (int step = 0; step < 4000; ++step) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step);
            if (uniform(0, 1) == 0) {
                const int32_t kind = uniform(0, 3);
                const int32_t record = kind == 0   ? uniform(kCapacity - 64, kCapacity + 8)
                                       : kind == 1 ? uniform(kCapacity / 3, kCapacity / 2 + 64)
                                                   : uniform(smallest, kCapacity / 4);
                TestFrame f(kVQFramePredicted, timestamp, payloadForRecord(record),
                            static_cast<uint8_t>(uniform(0, 255)));
                for (size_t i = 0; i < f.bytes.size(); i += 7)
                    f.bytes[i] = static_cast<uint8_t>(i + step);
                const bool room = ring.HasRoom(VQFrameFlatSize(f.frame));
                if (model.empty()) {
                    EXPECT_EQ(room, record <= kCapacity);
                }
                const int32_t writeBefore = ring.writeOffset;
                ASSERT_EQ(ring.Put(f.frame), room ? 1 : 0);
                if (room) {
                    wraps += ring.writeOffset < writeBefore ? 1 : 0;
                    modelUsed += record;
                    ++timestamp;
                    model.push_back(std::move(f));
                }
            } else {
                VQFrame out;
                const int32_t took = ring.Take(&out);
                ASSERT_EQ(took, model.empty() ? 0 : 1);
                if (took) {
                    expectFrame(out, model.front());
                    modelUsed -= model.front().record();
                    model.pop_front();
                }
            }
            ASSERT_EQ(ring.usedBytes, modelUsed);
            ASSERT_EQ(ring.count, static_cast<int32_t>(model.size()));
            ASSERT_LE(ring.usedBytes, kCapacity);
        }
        EXPECT_GT(wraps, 100);
    }
}

TEST(FrameRing, RoomTest)
{
    // Record sizes chosen so that each case sits right at its boundary.
    struct Case {
        int32_t read, write, used;
        int32_t record;
        bool room;
    };
    const Case cases[] = {
        {0, 0, 0, 4096, true},       // empty: the whole storage
        {0, 0, 0, 4097, false},      // larger than the storage
        {100, 4000, 3900, 100, true},  // wraps, ends just at r
        {100, 4000, 3900, 101, false}, // wraps and would overrun r
        {100, 4000, 3900, 96, true},   // fits behind w
        {2000, 1000, 3096, 1000, true},  // up to r
        {2000, 1000, 3096, 1001, false}, // past r
        {1000, 1000, 4096, 16, false},   // full
        {1000, 1000, 0, 3500, true},     // empty, goes to 0
    };
    for (const Case& c : cases) {
        VQFrameRing ring;
        ASSERT_EQ(ring.Allocate(4096), 1);
        ring.readOffset = c.read;
        ring.writeOffset = c.write;
        ring.usedBytes = c.used;
        EXPECT_EQ(ring.HasRoom(c.record - kVQRingRecordOverhead), c.room)
            << c.read << " " << c.write << " " << c.used << " " << c.record;
    }
}

TEST(FrameRing, FrameLargerThanTheStorageIsRefused)
{
    VQFrameRing ring;
    ASSERT_EQ(ring.Allocate(4096), 1);
    TestFrame big(kVQFrameKey, 0, 5000, 1);
    EXPECT_EQ(ring.Put(big.frame), 0);
    EXPECT_EQ(ring.usedBytes, 0);
    EXPECT_EQ(ring.writeOffset, 0);
    VQFrameRing none; // no storage yet
    EXPECT_EQ(none.Put(TestFrame(kVQFrameKey, 0, 10, 1).frame), 0);
}

TEST(FrameRing, CorruptRecordStopsTakingUntilCleared)
{
    for (int corruptAt : {0, 1}) { // leading length, trailing length
        VQFrameRing ring;
        ASSERT_EQ(ring.Allocate(8192), 1);
        TestFrame a(kVQFrameKey, 0, 100, 1), b(kVQFramePredicted, 40, 100, 2);
        ASSERT_EQ(ring.Put(a.frame), 1);
        ASSERT_EQ(ring.Put(b.frame), 1);
        uint8_t* lengthByte = corruptAt == 0 ? ring.data.get() + 3 : ring.data.get() + a.record() - 1;
        *lengthByte ^= 0x40;
        VQFrame out;
        EXPECT_EQ(ring.Take(&out), 0);
        EXPECT_EQ(ring.Take(&out), 0); // still stuck: nothing is skipped silently
        EXPECT_EQ(ring.count, 2);
        ring.Clear();
        ASSERT_EQ(ring.Put(b.frame), 1);
        ASSERT_EQ(ring.Take(&out), 1);
        EXPECT_EQ(out.packet.timestamp, 40);
    }
}

TEST(FrameRing, DescriptionTravelsInItsCodedForm)
{
    VQMediaFormat format;
    format.flags = 1 | kVQFormatHasVideo;
    format.video.codec = 0x48323634;
    format.video.width = 320;
    format.video.height = 240;
    const uint8_t config[] = {0, 0, 0, 1, 0x67, 0x42};
    format.video.config.Assign(config, sizeof config);
    TestFrame key(kVQFrameKey, 0, 64, 7);
    key.frame.format = &format;

    VQFrameRing ring;
    ASSERT_EQ(ring.Allocate(4096), 1);
    ASSERT_EQ(ring.Put(key.frame), 1);
    VQFrame out;
    VQData flat;
    ASSERT_EQ(ring.Take(&out, &flat), 1);
    EXPECT_EQ(out.format, nullptr);
    EXPECT_EQ(flat.len, VQFrameFlatSize(key.frame));
    VQMediaFormat back;
    ASSERT_EQ(VQGReadMediaFormat(out.formatBytes.data, out.formatBytes.len, &back), 1);
    EXPECT_EQ(CompareFormat(&format, back), kVQFormatChangeNone);
}

TEST(FrameRing, FirstSize)
{
    struct Case {
        int32_t payload;
        int32_t limit;
        int32_t size;
    };
    const int32_t oneRecord = (VQFrameFlatSize(TestFrame(kVQFrameKey, 0, 10000, 0).frame) +
                               kVQRingRecordOverhead + 4095) / 4096 * 4096;
    const Case cases[] = {
        {0, 0, 4096},
        {1000, 0, 5 * 4096}, // 20000 / 4096 = 4, + 1
        {4096, 0, 21 * 4096},
        {10000, 8192, oneRecord},   // a limit never leaves the frame without room
        {10000, 300000, 49 * 4096}, // below the limit
        {10000, 100000, 100000},    // capped by the limit
        {10 << 20, 0, kVQRingMaxBytes},
    };
    for (const Case& c : cases) {
        TestFrame f(kVQFrameKey, 0, c.payload, 0);
        EXPECT_EQ(VQFrameRingSize(f.frame, c.limit), c.size) << c.payload << " " << c.limit;
    }
}

} // namespace
