// Presentation-order numbering of frames given in decoding order.
#include "codec/frame_order_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts packets into a VQFrameOrderQueue in decoding order and checks the order, type and
// presentation number they come out with. The helpers form one path: frameOf wraps a name as a
// packet, run feeds packets and drains the queue after each one, and expectOutput compares the
// result with a list. Draining between puts matters, since Put refuses a packet while earlier ones
// are ready. An expected index of kAnyIndex leaves that number unchecked.
constexpr int32_t kAnyIndex = -1000;

struct Out {
    std::string name;
    int32_t type;
    int32_t index;
};

// The packet borrows the bytes of name, so name must live until Put has copied them. The timestamp
// follows the name's length: "key" gives 1003.
VQPacket frameOf(const std::string& name, int32_t type)
{
    VQPacket packet;
    packet.payload = VQData{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                            static_cast<int32_t>(name.size())};
    packet.type = type;
    packet.timestamp = 1000 + static_cast<int64_t>(name.size());
    return packet;
}

std::vector<Out> drain(VQFrameOrderQueue& queue)
{
    std::vector<Out> out;
    VQPacket packet;
    // Take returns 0 once nothing is ready. The bytes are copied out because the packet is reused.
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
    if (flush && queue.Flush()) {
        for (const Out& o : drain(queue))
            out.push_back(o);
    }
    return out;
}

void expectOutput(const std::vector<Out>& got, const std::vector<Out>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].name, want[i].name) << i;
        EXPECT_EQ(got[i].type, want[i].type) << i;
        if (want[i].index != kAnyIndex) {
            EXPECT_EQ(got[i].index, want[i].index) << i;
        }
    }
}

TEST(FrameOrderQueue, NumbersFramesInPresentationOrder)
{
    // Decoding order I0 P3 B1 B2 P6 B4 B5.
    const auto got = run({{"I0", 16}, {"P3", 17}, {"B1", 18}, {"B2", 18}, {"P6", 17},
                          {"B4", 18}, {"B5", 18}},
                         false);
    // P3 waits for P6, because its number depends on how many B frames follow it: 0 + 2 + 1 = 3.
    // P6, B4 and B5 are still held, as nothing has ended their group.
    expectOutput(got, {{"I0", 16, 0}, {"P3", 17, 3}, {"B1", 18, 1}, {"B2", 18, 2}});
}

TEST(FrameOrderQueue, FlushHandsOutTheHeldReferenceAndItsFollowers)
{
    const auto got = run({{"I0", 16}, {"P3", 17}, {"B1", 18}, {"B2", 18}, {"P6", 17},
                          {"B4", 18}, {"B5", 18}},
                         true);
    // The flush ends the open group, so P6 becomes 3 + 2 + 1 = 6.
    expectOutput(got, {{"I0", 16, 0}, {"P3", 17, 3}, {"B1", 18, 1}, {"B2", 18, 2},
                       {"P6", 17, 6}, {"B4", 18, 4}, {"B5", 18, 5}});
}

TEST(FrameOrderQueue, KeepsTimestampsAndCopiesBytes)
{
    VQFrameOrderQueue queue;
    std::string bytes = "key";
    ASSERT_EQ(queue.Put(frameOf(bytes, 16)), 1);
    bytes = "xxx"; // the queue holds its own copy
    // The second reference releases the first and is then held itself, so the last Take below
    // finds nothing.
    ASSERT_EQ(queue.Put(frameOf("p", 17)), 1);
    VQPacket out;
    ASSERT_EQ(queue.Take(&out), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.payload.data), 3), "key");
    EXPECT_EQ(out.timestamp, 1003);
    EXPECT_EQ(queue.Take(&out), 0);
}

TEST(FrameOrderQueue, RefusesWhileRecordsAreReady)
{
    VQFrameOrderQueue queue;
    ASSERT_EQ(queue.Put(frameOf("I", 16)), 1);
    ASSERT_EQ(queue.Put(frameOf("P", 17)), 1);
    EXPECT_EQ(queue.Put(frameOf("B", 18)), 0);
    expectOutput(drain(queue), {{"I", 16, 0}});
    EXPECT_EQ(queue.Put(frameOf("B", 18)), 1);
}

TEST(FrameOrderQueue, AudioOnlyNeverComesOutUntilFlushedAndDropsTheFifth)
{
    std::vector<std::pair<std::string, int32_t>> frames;
    for (int i = 0; i < 6; ++i)
        frames.push_back({"a" + std::to_string(i), 32});
    EXPECT_TRUE(run(frames, false).empty());
    // Type 32 frames are no references, so they pile up; of the six fed, the first four survive.
    expectOutput(run(frames, true),
                 {{"a0", 32, kAnyIndex}, {"a1", 32, kAnyIndex}, {"a2", 32, kAnyIndex},
                  {"a3", 32, kAnyIndex}});
}

TEST(FrameOrderQueue, FramesBeforeTheFirstReferenceComeOutWithIt)
{
    const auto got = run({{"B", 18}, {"I", 16}, {"P", 17}}, true);
    expectOutput(got, {{"B", 18, kAnyIndex}, {"I", 16, kAnyIndex}, {"P", 17, kAnyIndex}});
}

} // namespace
