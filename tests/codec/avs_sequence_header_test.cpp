// AVS sequence headers: every field, the frame-rate codes, and refusals.
#include "codec/avs_sequence_header.h"

#include "foundation/bit_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes sequence headers bit by bit and reads them back through ReadAvsSequenceHeader. The
// builder varies size, rate code and profile and fixes the other fields, so the expected values in
// the tests repeat its constants. Refusals are made by changing the start code, zeroing a
// dimension or cutting the bytes short.
std::vector<uint8_t> buildHeader(uint32_t width, uint32_t height, uint32_t rateCode,
                                 uint32_t profile = 0x20)
{
    // The fields below add up to 141 bits, so 18 bytes hold them with 3 bits left at zero.
    std::vector<uint8_t> bytes(18, 0);
    VQBitWriter w(bytes.data(), 18);
    w.WriteBits(32, 0x1B0);
    w.WriteBits(8, profile);
    w.WriteBits(8, 0x40);
    w.WriteBits(1, 1);
    w.WriteBits(14, width);
    w.WriteBits(14, height);
    w.WriteBits(2, 1);
    w.WriteBits(3, 1);
    w.WriteBits(4, 3);
    w.WriteBits(4, rateCode);
    // The bit rate is split: these are its low 18 bits, and the 12 bits after the marker are the
    // high part, giving 2 * 262144 + 500 = 524788.
    w.WriteBits(18, 500);
    w.WriteBits(1, 1);
    w.WriteBits(12, 2);
    w.WriteBits(1, 1); // low_delay
    w.WriteBits(1, 1);
    w.WriteBits(18, 122800);
    return bytes;
}

int32_t read(const std::vector<uint8_t>& b, VQAvsSequenceHeader* h)
{
    std::vector<uint8_t> copy(b);
    return ReadAvsSequenceHeader(copy.data(), static_cast<int32_t>(copy.size()), h);
}

TEST(ReadAvsSequenceHeader, Fields)
{
    VQAvsSequenceHeader h;
    ASSERT_EQ(read(buildHeader(1920, 1080, 3, 0x48), &h), 1);
    EXPECT_EQ(h.profile, 0x48);
    EXPECT_EQ(h.level, 0x40);
    EXPECT_EQ(h.progressive, 1);
    EXPECT_EQ(h.width, 1920);
    EXPECT_EQ(h.height, 1080);
    EXPECT_EQ(h.chromaFormat, 1);
    EXPECT_EQ(h.samplePrecision, 1);
    EXPECT_EQ(h.aspectRatio, 3);
    EXPECT_EQ(h.frameRateCode, 3);
    EXPECT_EQ(h.frameRate, 25);
    EXPECT_EQ(h.bitRate, (2 << 18) + 500);
    EXPECT_EQ(h.lowDelay, 1);

    const int32_t rates[16] = {25, 24, 24, 25, 30, 30, 50, 60, 60, 25, 25, 25, 25, 25, 25, 25};
    for (uint32_t code = 0; code < 16; ++code) {
        // 16383 is the largest value 14 bits can hold.
        ASSERT_EQ(read(buildHeader(16383, 16, code), &h), 1);
        EXPECT_EQ(h.frameRate, rates[code]) << code;
        EXPECT_EQ(AvsFrameRate(static_cast<int32_t>(code)), rates[code]);
        EXPECT_EQ(h.width, 16383);
    }
}

TEST(ReadAvsSequenceHeader, Refusals)
{
    VQAvsSequenceHeader h;
    // A marker: refused reads must leave the caller's header as it was.
    h.width = 5;
    std::vector<uint8_t> picture = buildHeader(720, 576, 3);
    picture[3] = 0xB3;
    EXPECT_EQ(read(picture, &h), 0);
    EXPECT_EQ(read(buildHeader(0, 576, 3), &h), 0);
    EXPECT_EQ(read(buildHeader(720, 0, 3), &h), 0);
    // The fields up to low_delay need 122 bits: 16 bytes.
    const std::vector<uint8_t> whole = buildHeader(720, 576, 3);
    for (size_t n = 0; n < 16; ++n)
        EXPECT_EQ(read(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)), &h),
                  0)
            << n;
    EXPECT_EQ(h.width, 5);
    // Has to follow the width check, since this read succeeds and overwrites the marker.
    EXPECT_EQ(read(std::vector<uint8_t>(whole.begin(), whole.begin() + 16), &h), 1);
}

} // namespace
