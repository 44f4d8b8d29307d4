// Cutting byte streams into VQG packets, forwards and backwards, in chunks
// of every size.
#include "source/vqg_scanner.h"

#include "vqg_test_stream.h"

#include <gtest/gtest.h>

namespace {

using namespace vqgtest;

// Foreign bytes, with a false start code, before the first packet.
Bytes streamWithJunk(std::vector<StoredPacket>* packets, int64_t* junkBefore)
{
    const Bytes stream = writeStream(makeStream(12, 4, true, 120), packets);
    // The junk ends in 00 00 01, so the first zero of the stream's own start code also looks like
    // the code byte of this false one. A scanner that skipped past it would miss the first packet.
    const Bytes front = {0, 0, 1, 0xB3, 0x47, 0, 0, 0, 0, 1};
    Bytes file = front;
    file.insert(file.end(), stream.begin(), stream.end());
    *junkBefore = static_cast<int64_t>(front.size());
    return file;
}

TEST(VqgScanner, ForwardInChunksOfEverySize)
{
    std::vector<StoredPacket> packets;
    int64_t shift = 0;
    const Bytes file = streamWithJunk(&packets, &shift);
    // Chunks of one byte split every start code, while the last size feeds the whole file at once.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{7}, size_t{64}, size_t{1000}, file.size()}) {
        VQGScanner scanner;
        scanner.Reset(VQGScanner::kForward);
        std::vector<int64_t> offsets;
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        int64_t added = 0;
        for (size_t at = 0; at < file.size(); at += chunk) {
            const int32_t n = static_cast<int32_t>(std::min(chunk, file.size() - at));
            ASSERT_EQ(scanner.AddChunk(file.data() + at, n), 1);
            added += n;
            // One chunk can complete several packets, so the scanner is drained before more bytes
            // go in.
            while (scanner.NextPacket(&bytes, &size)) {
                // Tail counts from the start of the packet just handed out to the newest byte
                // added. With 30 bytes added and a tail of 20, the packet began at offset 10.
                offsets.push_back(added - scanner.Tail());
                EXPECT_EQ(VQGCheckPacket(bytes, size), 1);
                EXPECT_EQ(Bytes(bytes, bytes + size), Bytes(file.begin() + offsets.back(), file.begin() + offsets.back() + size));
            }
        }
        EXPECT_EQ(offsets.size(), packets.size() - 1) << chunk; // the last one waits
        // No start code follows the last packet to mark its end, so Flush has to hand it out. A
        // second Flush finds nothing left.
        ASSERT_TRUE(scanner.Flush(&bytes, &size));
        offsets.push_back(added - scanner.Tail());
        EXPECT_EQ(VQGCheckPacket(bytes, size), 1);
        EXPECT_FALSE(scanner.Flush(&bytes, &size));
        ASSERT_EQ(offsets.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(offsets[i], packets[i].offset + shift) << chunk;
    }
}

TEST(VqgScanner, ForwardHandsOutAPacketWhenTheNextStartArrives)
{
    std::vector<StoredPacket> packets;
    const Bytes stream = writeStream(makeStream(3, 3, false, 40), &packets, false);
    VQGScanner scanner;
    const uint8_t* bytes = nullptr;
    int32_t size = 0;
    const int32_t first = packets[0].size;
    // Three bytes past the first packet bring in 00 00 01 but not the code byte, which is not yet
    // enough to tell that a new packet begins. The single byte added next settles it.
    scanner.AddChunk(stream.data(), first + 3);
    EXPECT_FALSE(scanner.NextPacket(&bytes, &size));
    scanner.AddChunk(stream.data() + first + 3, 1);
    ASSERT_TRUE(scanner.NextPacket(&bytes, &size));
    EXPECT_EQ(size, first);
    // The tail still includes the packet handed out, plus the four bytes of the next start code.
    EXPECT_EQ(scanner.Tail(), first + 4);
    EXPECT_FALSE(scanner.NextPacket(&bytes, &size));

    // Reset keeps the storage.
    const int32_t capacity = scanner.Capacity();
    scanner.Reset();
    // The four bytes of the second packet that were waiting are dropped as well.
    EXPECT_EQ(scanner.Length(), 0);
    EXPECT_EQ(scanner.Capacity(), capacity);
    EXPECT_FALSE(scanner.NextPacket(&bytes, &size));
}

TEST(VqgScanner, BackwardInChunksOfEverySize)
{
    std::vector<StoredPacket> packets;
    int64_t shift = 0;
    const Bytes file = streamWithJunk(&packets, &shift);
    const int64_t end = static_cast<int64_t>(file.size());
    for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{64}, size_t{999}, file.size()}) {
        VQGScanner scanner;
        scanner.Reset(VQGScanner::kBackward);
        std::vector<int64_t> offsets;
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        for (int64_t chunkEnd = end; chunkEnd > 0;) {
            // Chunks are taken from the end of the file towards its front, each lying directly
            // before the one added earlier, with its bytes in normal order. The chunk at the front
            // is cut short at offset 0.
            const int64_t start = std::max<int64_t>(0, chunkEnd - static_cast<int64_t>(chunk));
            ASSERT_EQ(scanner.AddChunk(file.data() + start, static_cast<int32_t>(chunkEnd - start)), 1);
            while (scanner.PrevPacket(&bytes, &size)) {
                // The first chunk ended at the end of the file, so the tail is the distance from
                // the packet's start to that end.
                offsets.push_back(end - scanner.Tail());
                EXPECT_EQ(VQGCheckPacket(bytes, size), 1) << chunk << " at " << offsets.back();
                EXPECT_EQ(bytes[0], 0);
            }
            chunkEnd = start;
        }
        // No Flush is needed in this direction: a packet is complete as soon as its own start code
        // arrives, so the full count is reached inside the loop.
        ASSERT_EQ(offsets.size(), packets.size()) << chunk;
        // Packets come out last to first, so the expected list is read from its end.
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(offsets[i], packets[packets.size() - 1 - i].offset + shift) << chunk;
    }
}

TEST(VqgScanner, BackwardHandsOutTheLastPacketAtOnceAndOverlappingCodes)
{
    // "00 00 01 00" followed by "00 01 FA": a start code right after a
    // prefix whose code byte is its first zero.
    const Bytes packet = buildPacket({kVQFrameAudio, 0, {1, 2, 3, 4, 5}});
    Bytes data = {0, 0, 1};
    data.insert(data.end(), packet.begin(), packet.end());
    for (VQGScanner::Direction direction : {VQGScanner::kForward, VQGScanner::kBackward}) {
        VQGScanner scanner;
        scanner.Reset(direction);
        scanner.AddChunk(data.data(), static_cast<int32_t>(data.size()));
        const uint8_t* bytes = nullptr;
        int32_t size = 0;
        // Going forwards, nothing follows the only packet, so it may come out only through Flush;
        // going backwards, PrevPacket alone must find it.
        const bool found = direction == VQGScanner::kForward ? (scanner.NextPacket(&bytes, &size) ||
                                                                scanner.Flush(&bytes, &size))
                                                             : scanner.PrevPacket(&bytes, &size);
        ASSERT_TRUE(found) << direction;
        // An exact match shows that the three prefix bytes in front are not taken as part of the
        // packet.
        EXPECT_EQ(Bytes(bytes, bytes + size), packet) << direction;
    }
}

} // namespace
