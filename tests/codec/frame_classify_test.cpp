// AVS, H.264 and MPEG-4 frame classification from the first bytes.
#include "codec/frame_classify.h"

#include "foundation/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// An H.264 NAL unit with a 3-byte start code, the given header byte and
// first_mb_in_slice, slice_type as Exp-Golomb codes.
std::vector<uint8_t> h264Slice(uint8_t nalHeader, uint32_t firstMb, uint32_t sliceType)
{
    std::vector<uint8_t> bytes(16, 0);
    VQBitWriter w(bytes.data(), static_cast<int32_t>(bytes.size()));
    w.WriteBits(24, 1);
    w.WriteBits(8, nalHeader);
    w.WriteUE(firstMb);
    w.WriteUE(sliceType);
    w.WriteBits(8, 0xFF); // slice data follows
    return bytes;
}

// An AVS PB picture header: bbv_delay, for the broadcasting profile a marker
// and 7 bits, then picture_coding_type.
std::vector<uint8_t> avsPbPicture(bool broadcasting, uint32_t codingType)
{
    std::vector<uint8_t> bytes(12, 0);
    VQBitWriter w(bytes.data(), static_cast<int32_t>(bytes.size()));
    w.WriteBits(32, 0x1B6);
    w.WriteBits(16, 0xFFFF);
    if (broadcasting)
        w.WriteBits(8, 0xFF);
    w.WriteBits(2, codingType);
    w.WriteBits(6, broadcasting ? 0 : 0x3F); // the bits after must not matter
    return bytes;
}

int32_t classifyH264(const std::vector<uint8_t>& b)
{
    return ClassifyH264Frame(b.data(), static_cast<int32_t>(b.size()));
}

TEST(ClassifyH264Frame, NalAndSliceTypes)
{
    const struct {
        uint8_t nal;
        uint32_t sliceType;
        int32_t type;
    } cases[] = {
        {0x67, 0, 16}, {0x27, 1, 16}, // SPS, whatever follows
        {0x65, 7, 16}, {0x41, 2, 16}, {0x41, 0, 17}, {0x41, 5, 17},
        {0x01, 1, 18}, {0x41, 6, 18}, {0x41, 3, 18}, {0x41, 9, 18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classifyH264(h264Slice(c.nal, 0, c.sliceType)), c.type)
            << int(c.nal) << " " << c.sliceType;
        EXPECT_EQ(classifyH264(h264Slice(c.nal, 1234, c.sliceType)), c.type);
    }
}

TEST(ClassifyAvsFrame, PictureHeaders)
{
    const uint8_t seq[] = {0x00, 0x00, 0x01, 0xB0, 0x20};
    const uint8_t intra[] = {0x00, 0x00, 0x01, 0xB3, 0xFF, 0xFF};
    EXPECT_EQ(ClassifyAvsFrame(seq, sizeof seq, 0x20), 16);
    EXPECT_EQ(ClassifyAvsFrame(intra, sizeof intra, 0x48), 16);
    for (uint32_t codingType : {0u, 1u, 2u, 3u}) {
        const int32_t expected = codingType == 1 ? 17 : 18;
        const std::vector<uint8_t> jizhun = avsPbPicture(false, codingType);
        const std::vector<uint8_t> broadcast = avsPbPicture(true, codingType);
        EXPECT_EQ(ClassifyAvsFrame(jizhun.data(), 12, 0x20), expected) << codingType;
        EXPECT_EQ(ClassifyAvsFrame(broadcast.data(), 12, 0x48), expected) << codingType;
    }
    // A broadcasting-profile header read as Jizhun takes the extension's bits
    // (all ones here) as the coding type.
    const std::vector<uint8_t> broadcastP = avsPbPicture(true, 1);
    EXPECT_EQ(ClassifyAvsFrame(broadcastP.data(), 12, 0x20), 18);
}

TEST(ClassifyMpeg4Frame, VopCodingTypes)
{
    const struct {
        std::vector<uint8_t> bytes;
        int32_t type;
    } cases[] = {
        {{0x00, 0x00, 0x01, 0xB0, 0x01}, 16}, // visual object sequence
        {{0x00, 0x00, 0x01, 0x20, 0x00}, 16}, // video object layer
        {{0x00, 0x00, 0x01, 0xB6, 0x10}, 16},
        {{0x00, 0x00, 0x01, 0xB6, 0x50}, 17},
        {{0x00, 0x00, 0x01, 0xB6, 0x90}, 18},
        {{0x00, 0x00, 0x01, 0xB6, 0xD0}, 18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyMpeg4Frame(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.type);
}

TEST(FrameClassify, NoStartCodeOrCutShortIsUnclassified)
{
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x00, 0x00, 0x00, 0x01, 0xB3, 0x65, 0x88, 0x84}, // four-byte start code
        {0x00, 0x00, 0x03, 0xB3, 0x65, 0x88, 0x84, 0x00}, // bit 8 set, but not 00 00 01
        {0xFF, 0xFF, 0xFF, 0xB3, 0x65, 0x88, 0x84, 0x00},
        {0x00, 0x00, 0x01},
        {},
    };
    for (const auto& b : inputs) {
        const int32_t n = static_cast<int32_t>(b.size());
        EXPECT_EQ(ClassifyAvsFrame(b.data(), n, 0x20), 0);
        EXPECT_EQ(ClassifyH264Frame(b.data(), n), 0);
        EXPECT_EQ(ClassifyMpeg4Frame(b.data(), n), 0);
    }
    // Headers that end before the deciding field.
    const uint8_t avsPb[] = {0x00, 0x00, 0x01, 0xB6, 0xFF};
    const uint8_t vop[] = {0x00, 0x00, 0x01, 0xB6};
    const uint8_t slice[] = {0x00, 0x00, 0x01, 0x41, 0x80}; // first_mb 0, slice_type missing
    EXPECT_EQ(ClassifyAvsFrame(avsPb, sizeof avsPb, 0x20), 0);
    EXPECT_EQ(ClassifyMpeg4Frame(vop, sizeof vop), 0);
    EXPECT_EQ(ClassifyH264Frame(slice, sizeof slice), 0);
    // The deciding field is the last thing in range.
    const uint8_t shortSps[] = {0x00, 0x00, 0x01, 0x67};
    EXPECT_EQ(ClassifyH264Frame(shortSps, sizeof shortSps), 16);
}

} // namespace
