// Presentation-order numbering of frames given in decoding order.
#include "codec/frame_order_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Given as an expected index, this tells expectOutput to skip the index check for that frame; name
// and type are still compared.
constexpr int32_t kAnyIndex = -1000;

// One taken packet, with the payload copied into a string so it can be compared after later Put
// and Take calls.
struct Out {
    std::string name;
    int32_t type;
    int32_t index;
};

// The payload points at the caller's string without copying it, so name must live until Put
// returns; a temporary in the same expression does. The timestamp is 1000 plus the name's length,
// so "key" gives 1003.
VQPacket frameOf(const std::string& name, int32_t type)
{
    VQPacket packet;
    packet.payload = VQData{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                            static_cast<int32_t>(name.size())};
    packet.type = type;
    packet.timestamp = 1000 + static_cast<int64_t>(name.size());
    return packet;
}

// Takes until Take returns 0. Put refuses frames while records are ready, so tests that feed
// several frames drain between the Puts.
std::vector<Out> drain(VQFrameOrderQueue& queue)
{
    std::vector<Out> out;
    VQPacket packet;
    while (queue.Take(&packet)) {
        out.push_back({std::string(reinterpret_cast<char*>(packet.payload.data),
                                   static_cast<size_t>(packet.payload.len)),
                       packet.type, packet.index});
    }
    return out;
}

// Feeds (name, type) pairs in decoding order, collecting what becomes ready,
// then flushes.
std::vector<Out> run(const std::vector<std::pair<std::string, int32_t>>& frames, bool flush)
{
    VQFrameOrderQueue queue;
    std::vector<Out> out;
    for (const auto& [name, type] : frames) {
        std::string bytes = name;
        queue.Put(frameOf(bytes, type));
        bytes.assign(bytes.size(), '#'); // the queue keeps its own copy
        for (const Out& o : drain(queue))
            out.push_back(o);
    }
    // Flush returns 0 when it has nothing to hand out, and then there is nothing to drain.
    if (flush && queue.Flush()) {
        for (const Out& o : drain(queue))
            out.push_back(o);
    }
    return out;
}

void expectOutput(const std::vector<Out>& got, const std::vector<Out>& want)
{
    // A failed ASSERT leaves only this helper, not the calling test. It must come first, since the
    // loop indexes got by want's size.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
        if (want[i].index != kAnyIndex) {
            EXPECT_EQ(got[i].index, want[i].index) << i;
        }
    }
}

// A reference waits until the next one arrives, because only then is the number of B frames shown
// before it known. P6 releases P3 with B1 and B2: P3 gets 0 + 2 + 1 = 3. Without a flush P6, B4
// and B5 stay inside, so seven frames go in and four come out.
TEST(FrameOrderQueue, NumbersFramesInPresentationOrder)
{
    // Decoding order I0 P3 B1 B2 P6 B4 B5.
    const auto got = run({{"I0", 16}, {"P3", 17}, {"B1", 18}, {"B2", 18}, {"P6", 17},
                          {"B4", 18}, {"B5", 18}},
                         false);
    expectOutput(got, {{"I0", 16, 0}, {"P3", 17, 3}, {"B1", 18, 1}, {"B2", 18, 2}});
}

TEST(FrameOrderQueue, FlushHandsOutTheHeldReferenceAndItsFollowers)
{
    const auto got = run({{"I0", 16}, {"P3", 17}, {"B1", 18}, {"B2", 18}, {"P6", 17},
                          {"B4", 18}, {"B5", 18}},
                         true);
    expectOutput(got, {{"I0", 16, 0}, {"P3", 17, 3}, {"B1", 18, 1}, {"B2", 18, 2},
                       {"P6", 17, 6}, {"B4", 18, 4}, {"B5", 18, 5}});
}

TEST(FrameOrderQueue, KeepsTimestampsAndCopiesBytes)
{
    VQFrameOrderQueue queue;
    std::string bytes = "key";
    ASSERT_EQ(queue.Put(frameOf(bytes, 16)), 1);
    bytes = "xxx"; // the queue holds its own copy
    ASSERT_EQ(queue.Put(frameOf("p", 17)), 1);
    VQPacket out;
    ASSERT_EQ(queue.Take(&out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.payload.data), 3), "key");
    EXPECT_EQ(out.timestamp, 1003);
    // "p" is still held as the latest reference, so nothing more is ready.
    EXPECT_EQ(queue.Take(&out), 0);
}

TEST(FrameOrderQueue, RefusesWhileRecordsAreReady)
{
    VQFrameOrderQueue queue;
    ASSERT_EQ(queue.Put(frameOf("I", 16)), 1);
    ASSERT_EQ(queue.Put(frameOf("P", 17)), 1);
    // "P" has made "I" ready, so this Put is turned down; the same frame is accepted once the
    // queue is drained.
    EXPECT_EQ(queue.Put(frameOf("B", 18)), 0);
    expectOutput(drain(queue), {{"I", 16, 0}});
    EXPECT_EQ(queue.Put(frameOf("B", 18)), 1);
}

TEST(FrameOrderQueue, AudioOnlyNeverComesOutUntilFlushedAndDropsTheFifth)
{
    std::vector<std::pair<std::string, int32_t>> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({"a" + std::to_string(i), 32});
    // Each run starts with a new queue, so the two calls do not affect each other. Six frames go
    // in and a0 to a3 come out after the flush; run ignores Put's result, so only the output is
    // checked.
    EXPECT_TRUE(run(frames, false).empty());
    expectOutput(run(frames, true),
                 {{"a0", 32, kAnyIndex}, {"a1", 32, kAnyIndex}, {"a2", 32, kAnyIndex},
                  {"a3", 32, kAnyIndex}});
}

TEST(FrameOrderQueue, FramesBeforeTheFirstReferenceComeOutWithIt)
{
    // The leading B has no reference before it, yet it keeps its place in decoding order. The
    // indexes are left open.
    const auto got = run({{"B", 18}, {"I", 16}, {"P", 17}}, true);
    expectOutput(got, {{"B", 18, kAnyIndex}, {"I", 16, kAnyIndex}, {"P", 17, kAnyIndex}});
}

// With order counts: frames leave in decoding order as soon as a decoder of
// the stated reorder depth would have shown every frame shown before them,
// numbered in display order; an epoch start (IDR) closes the one before.
TEST(FrameOrderQueue, OrderCountsNumberFramesAsTheDecoderShowsThem)
{
    struct Frame {
        const char* name;
        // Display position within the epoch. Only the order matters: counts 0, 2, 4 become indexes
        // 0, 1, 2.
        int64_t count;
        int32_t newEpoch;
    };
    struct Case {
        const char* name;
        int32_t depth;
        std::vector<Frame> frames;
        std::vector<int32_t> readyAfterEach; // frames ready after each Put
        std::vector<int32_t> indexes;
    };
    const Case cases[] = {
        {"in order, no depth", 0, {{"I", 0, 1}, {"P", 2, 0}, {"P", 4, 0}}, {1, 1, 1}, {0, 1, 2}},
        {"pyramid", 2,
         {{"I", 0, 1}, {"P8", 8, 0}, {"B4", 4, 0}, {"b2", 2, 0}, {"b6", 6, 0}, {"P16", 16, 0}},
         {0, 0, 1, 0, 0, 0}, {0, 4, 2, 1, 3, 5}},
        {"IDR restarts the counts", 1,
         {{"I", 0, 1}, {"P4", 4, 0}, {"B2", 2, 0}, {"IDR", 0, 1}, {"P2", 2, 0}},
         {0, 1, 0, 2, 1}, {0, 2, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        VQFrameOrderQueue queue;
        std::vector<int32_t> ready;
        std::vector<Out> out;
        for (const Frame& f : c.frames) {
            VQFrameOrder order;
            order.valid = 1;
            // In the IDR case the new epoch numbers the waiting P4 as 2, which releases P4 and B2
            // together. Indexes run on across epochs, so the IDR gets 3 although its count is 0
            // again.
            order.newEpoch = f.newEpoch;
            order.count = f.count;
            order.reorderDepth = c.depth;
            // Every frame goes in as type 17, whatever its name says, so the expected indexes
            // depend on the order counts alone.
            ASSERT_EQ(queue.Put(frameOf(f.name, 17), &order), 1) << c.name;
            const auto taken = drain(queue);
            ready.push_back(static_cast<int32_t>(taken.size()));
            out.insert(out.end(), taken.begin(), taken.end());
        }
        // Flush must report 1 just when frames are still held; with depth 0 each frame has already
        // left, so it returns 0.
        ASSERT_EQ(queue.Flush(), out.size() < c.frames.size() ? 1 : 0) << c.name;
        const auto rest = drain(queue);
        out.insert(out.end(), rest.begin(), rest.end());
        EXPECT_EQ(ready, c.readyAfterEach) << c.name;
        ASSERT_EQ(out.size(), c.frames.size()) << c.name;
        std::vector<int32_t> indexes;
        for (size_t k = 0; k < out.size(); ++k) {
            EXPECT_EQ(out[k].name, c.frames[k].name) << c.name; // decoding order
            indexes.push_back(out[k].index);
        }
        EXPECT_EQ(indexes, c.indexes) << c.name;
    }
}

// A stream whose counts keep every frame waiting (falling counts, depth 16)
// never stalls the queue: frames are numbered once too many wait, each comes
// out once.
TEST(FrameOrderQueue, OrderCountsNeverHoldMoreThanTheWindow)
{
    VQFrameOrderQueue queue;
    std::vector<int32_t> indexes;
    for (int32_t k = 0; k < 200; ++k) {
        VQFrameOrder order;
        order.valid = 1;
        // Each frame is shown before all earlier ones, so the first one decoded would have to wait
        // for the whole stream and block the rest.
        order.count = 1000 - k;
        order.reorderDepth = 16;
        ASSERT_EQ(queue.Put(frameOf("f", 17), &order), 1) << k;
        for (const Out& o : drain(queue))
            indexes.push_back(o.index);
    }
    queue.Flush();
    for (const Out& o : drain(queue))
        indexes.push_back(o.index);
    ASSERT_EQ(indexes.size(), 200u);
    // Which frame gets which number is left open; sorting shows that 0 to 199 are each used
    // exactly once.
    std::vector<int32_t> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t k = 0; k < 200; ++k)
        EXPECT_EQ(sorted[static_cast<size_t>(k)], k);
}

} // namespace
