// Bit fields, Exp-Golomb codes, marked fields and byte moves of VQBitReader,
// and its behaviour at and past the end of its range.
#include "foundation/bit_reader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Packs a string of '0' and '1' into bytes, MSB first, zero padded.
std::vector<uint8_t> bits(const char* text)
{
    std::vector<uint8_t> out;
    int n = 0;
    for (const char* c = text; *c; ++c) {
        // Other characters are skipped, so test strings can space out their fields.
        if (*c != '0' && *c != '1')
            continue;
        // n counts accepted digits alone, so a space never starts a new byte.
        if (n % 8 == 0)
            out.push_back(0);
        if (*c == '1')
            out.back() |= static_cast<uint8_t>(0x80 >> (n % 8));
        ++n;
    }
    return out;
}

TEST(VQBitReader, ReadBitsAcrossBytes)
{
    const uint8_t bytes[] = {0xA5, 0x3C, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    VQBitReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.ReadBits(0), 0u);
    EXPECT_EQ(r.ReadBits(3), 0x5u);
    EXPECT_FALSE(r.IsByteAligned());
    EXPECT_EQ(r.ReadBit(), 0u);
    EXPECT_EQ(r.ReadBits(7), 0x29u); // 0101 + 001
    // The last five bits of 0x3C, 11100; with 3 + 1 + 7 + 5 = 16 bits read, the position is back
    // on a byte boundary.
    EXPECT_EQ(r.ReadBits(5), 0x1Cu);
    EXPECT_TRUE(r.IsByteAligned());
    EXPECT_EQ(r.ReadBits(16), 0xFF00u);
    EXPECT_EQ(r.ByteOffset(), 4);
    EXPECT_EQ(r.ReadBits(32), 0x12345678u);
    EXPECT_EQ(r.BitsLeft(), 8);
    EXPECT_FALSE(r.Overrun());
}

TEST(VQBitReader, PastTheEndReadsZerosAndStays)
{
    const uint8_t bytes[] = {0xFF, 0x80};
    VQBitReader r(bytes, sizeof bytes);
    r.ReadBits(4);
    EXPECT_EQ(r.ReadBits(16), 0xF800u); // 12 real bits, 4 zeros beyond the end
    EXPECT_TRUE(r.AtEnd());
    EXPECT_TRUE(r.Overrun());
    EXPECT_EQ(r.ReadBits(32), 0u);
    EXPECT_EQ(r.ReadBit(), 0u);
    // Reads beyond the end do not move the position past the two real bytes.
    EXPECT_EQ(r.ByteOffset(), 2);

    // With a null pointer the length of 5 does not count: the range is empty, reads give 0 and the
    // overrun flag is set.
    VQBitReader empty(nullptr, 5);
    EXPECT_EQ(empty.ReadBits(8), 0u);
    EXPECT_EQ(empty.ReadUE(), 0u);
    EXPECT_TRUE(empty.Overrun());
}

TEST(VQBitReader, ExpGolomb)
{
    // With z leading zeros, ue is 2^z - 1 plus the z bits after the first 1: 00111 has z = 2 and
    // suffix 11, so 3 + 3 = 6. An odd ue maps to the positive se (ue + 1) / 2, an even one to -ue
    // / 2, so 6 becomes -3.
    const struct {
        const char* code;
        uint32_t ue;
        int32_t se;
    } cases[] = {
        {"1", 0, 0},        {"010", 1, 1},         {"011", 2, -1},
        {"00100", 3, 2},    {"00111", 6, -3},      {"0001000", 7, 4},
        {"000000011111111", 254, -127},
        {"0000000000000000000000000000000011111111111111111111111111111111", 0xFFFFFFFFu,
         INT32_MAX},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> b = bits(c.code);
        VQBitReader u(b.data(), static_cast<int32_t>(b.size()));
        EXPECT_EQ(u.ReadUE(), c.ue) << c.code;
        // A second reader over the same bytes, because ReadUE has consumed the first one's code.
        VQBitReader s(b.data(), static_cast<int32_t>(b.size()));
        EXPECT_EQ(s.ReadSE(), c.se) << c.code;
    }
    // Codes follow one another without gaps.
    const std::vector<uint8_t> run = bits("1 010 011 00111 1");
    VQBitReader r(run.data(), static_cast<int32_t>(run.size()));
    for (uint32_t expected : {0u, 1u, 2u, 6u, 0u})
        EXPECT_EQ(r.ReadUE(), expected);
    // The codes take 1 + 3 + 3 + 5 + 1 = 13 of the 16 packed bits, so the padding is not reached.
    EXPECT_FALSE(r.Overrun());
}

TEST(VQBitReader, ExpGolombCutShortIsFlagged)
{
    // Zeros up to the end: counting stops there and the suffix reads as 0.
    const uint8_t zeros[] = {0x00, 0x00};
    VQBitReader r(zeros, sizeof zeros);
    // All 16 zeros count as prefix, giving 65535. A value comes back although the code is
    // incomplete, so only Overrun tells a caller that it is not real.
    EXPECT_EQ(r.ReadUE(), (1u << 16) - 1);
    EXPECT_TRUE(r.Overrun());
    EXPECT_TRUE(r.AtEnd());
}

TEST(VQBitReader, MarkedFieldsAndS30)
{
    const std::vector<uint8_t> b =
        bits("1010101 1  0000011 0  000000000011110 1 100001001000000 1  000000000000001 0 "
             "000000000000001 1");
    VQBitReader r(b.data(), static_cast<int32_t>(b.size()));
    uint32_t v = 0;
    // The bit after the field is the marker: 1 makes the call return 1. With marker 0 it returns 0
    // but still delivers the field, as the next read shows.
    EXPECT_EQ(r.ReadMarkedBits(7, &v), 1);
    EXPECT_EQ(v, 0x55u);
    EXPECT_EQ(r.ReadMarkedBits(7, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(r.ReadS30(&v), 1);
    EXPECT_EQ(v, 1000000u); // 30 * 2^15 + 16960
    EXPECT_EQ(r.ReadS30(&v), 0); // first marker 0, value still delivered
    EXPECT_EQ(v, (1u << 15) + 1);
    // 8 + 8 + 32 + 32 = 80 bits, ten whole bytes: a wrong marker is consumed like a right one.
    EXPECT_TRUE(r.IsByteAligned());
}

TEST(VQBitReader, SkipAndSeekStayInRange)
{
    const uint8_t bytes[] = {0x10, 0x20, 0x30, 0x40, 0x50};
    VQBitReader r(bytes, sizeof bytes);
    r.ReadBits(3);
    r.SkipBytes(2); // the partly read byte is the first skipped
    EXPECT_EQ(r.ByteOffset(), 2);
    EXPECT_EQ(r.ReadBits(8), 0x30u);
    // A negative skip moves back and stops at the start: from byte 3, ten back would be -7.
    r.SkipBytes(-10);
    EXPECT_EQ(r.ByteOffset(), 0);
    r.SeekByte(4);
    EXPECT_EQ(r.ReadBits(8), 0x50u);
    EXPECT_FALSE(r.Overrun());
    r.SeekByte(1);
    r.SkipBytes(0x7FFFFFFF); // a hostile length stops at the end
    EXPECT_TRUE(r.AtEnd());
    // Skipping past the end counts as an overrun although no bit was read.
    EXPECT_TRUE(r.Overrun());
    EXPECT_EQ(r.BytesLeft(), 0);
    // A negative target is held at byte 0, and after the seek data can be read again despite the
    // earlier overrun.
    r.SeekByte(-3);
    EXPECT_EQ(r.ReadBits(8), 0x10u);
}

} // namespace
