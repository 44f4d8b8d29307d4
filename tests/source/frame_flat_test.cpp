// The flat form of a frame: every field back, parts inside the block, and
// blocks that end early.
#include "source/frame_flat.h"

#include "source/vqg_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameFlat, RoundTrip)
{
    Bytes payload = {0, 0, 1, 0x65, 9, 8, 7};
    Bytes raw = {0xAA, 0xBB};
    VQMediaFormat format;
    // The flag is set together with the video fields because CompareFormat later checks the
    // decoded description against this whole struct.
    format.flags = 1 | kVQFormatHasVideo;
    format.video.codec = 0x48323634;
    format.video.width = 640;
    format.video.height = 480;
    VQFrame frame;
    frame.flags = 0;
    // The position is 2^40 + 3, so a flat form that kept only 32 bits would read back 3 and fail
    // the comparison below.
    frame.position = (int64_t{1} << 40) + 3;
    frame.storedSize = 321;
    frame.tag = 17;
    frame.captureTime = VQTime{2013, 5, 17, 1, 2, 3, 4};
    frame.packet.payload = VQData{payload.data(), static_cast<int32_t>(payload.size())};
    frame.packet.type = kVQFrameKey;
    frame.packet.timestamp = 123456789;
    frame.packet.index = 5;
    frame.raw = VQData{raw.data(), static_cast<int32_t>(raw.size())};

    for (bool withFormat : {false, true}) {
        frame.format = withFormat ? &format : nullptr;
        const int32_t size = VQFrameFlatSize(frame);
        // The 0xEE fill means that a byte VQFrameFlatten leaves unwritten does not pass for a
        // zero.
        Bytes block(static_cast<size_t>(size), 0xEE);
        ASSERT_EQ(VQFrameFlatten(frame, block.data(), size), 1);
        // One byte too few must be refused. The same block is decoded next, so the refused call
        // must also leave the first result intact.
        EXPECT_EQ(VQFrameFlatten(frame, block.data(), size - 1), 0);

        VQFrame back;
        ASSERT_EQ(VQFrameUnflatten(size, &back, block.data()), 1);
        EXPECT_EQ(back.position, frame.position);
        EXPECT_EQ(back.storedSize, 321);
        EXPECT_EQ(back.tag, 17);
        EXPECT_EQ(back.captureTime.millisecond, 4);
        EXPECT_EQ(back.captureTime.year, 2013);
        EXPECT_EQ(back.packet.type, kVQFrameKey);
        EXPECT_EQ(back.packet.timestamp, 123456789);
        EXPECT_EQ(back.packet.index, 5);
        EXPECT_TRUE(VQDataEqual(back.packet.payload, frame.packet.payload));
        EXPECT_TRUE(VQDataEqual(back.raw, frame.raw));
        EXPECT_GE(back.packet.payload.data, block.data());
        // The description does not come back through the format pointer. It stays serialized in
        // formatBytes, which VQGReadMediaFormat decodes while the block is still alive.
        EXPECT_EQ(back.format, nullptr);
        if (withFormat) {
            VQMediaFormat decoded;
            ASSERT_EQ(VQGReadMediaFormat(back.formatBytes.data, back.formatBytes.len, &decoded), 1);
            EXPECT_EQ(CompareFormat(&format, decoded), kVQFormatChangeNone);
        } else {
            EXPECT_EQ(back.formatBytes.len, 0);
        }
        // A block that ends inside the raw bytes or the description.
        VQFrame plain = frame;
        // Without the format, the computed size covers everything up to the description, so parts
        // is the offset where the description starts in the longer block.
        plain.format = nullptr;
        const int32_t parts = VQFrameFlatSize(plain);
        // parts - 1 cuts the two raw bytes in half, and parts + 5 stops five bytes into the
        // description. Without a description that cut would pass the end of the block, so parts -
        // 2 is used instead.
        for (int32_t cut : {0, 10, parts - 1, withFormat ? parts + 5 : parts - 2}) {
            VQFrame partial;
            EXPECT_EQ(VQFrameUnflatten(cut, &partial, block.data()), 0) << cut;
        }
    }
}

TEST(FrameFlat, EmptyFrame)
{
    VQFrame frame;
    VQFramePrepare(&frame);
    const int32_t size = VQFrameFlatSize(frame);
    Bytes block(static_cast<size_t>(size));
    ASSERT_EQ(VQFrameFlatten(frame, block.data(), size), 1);
    VQFrame back;
    // A stale payload is planted so the null check below proves that unflattening clears empty
    // parts instead of leaving them alone.
    back.packet.payload = VQData{block.data(), 3};
    ASSERT_EQ(VQFrameUnflatten(size, &back, block.data()), 1);
    EXPECT_EQ(back.packet.payload.data, nullptr);
    EXPECT_EQ(back.raw.data, nullptr);
    EXPECT_EQ(back.packet.timestamp, -1);
}

} // namespace
