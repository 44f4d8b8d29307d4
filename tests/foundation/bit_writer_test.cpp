// VQBitWriter against VQBitReader, marker-split and Exp-Golomb coding, and
// the limit of the buffer.
#include "foundation/bit_writer.h"

#include "foundation/bit_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Writes fields into small stack buffers and checks them through VQBitReader or byte by byte
// against a worked-out layout. Fields go in most significant bit first at one running position,
// which a seek can move. Once the given length is used up, further writes leave memory alone and
// raise the overflow flag.
TEST(VQBitWriter, FieldsReadBackInOrder)
{
    uint8_t buf[32] = {};
    VQBitWriter w(buf, sizeof buf);
    w.WriteBits(3, 0x5);
    w.WriteBits(1, 0);
    w.WriteBits(7, 0xFFFFFF2A); // only the low 7 bits
    w.WriteBits(32, 0xDEADBEEF);
    // A width of 0 writes nothing, so the reader below has no matching read.
    w.WriteBits(0, 0xFF);
    w.WriteMarkedBits(7, 0x11);
    w.WriteUE(0);
    w.WriteUE(6);
    w.WriteUE(0xFFFFFFFEu);
    w.WriteSE(-3);
    // This maps to code number 2 * 2147483647 = 0xFFFFFFFE; INT32_MIN itself would need 2^32,
    // which does not fit in 32 bits.
    w.WriteSE(INT32_MIN + 1);
    // The fields take 188 bits, so the count must round the half-filled byte up to 24, or the last
    // read would overrun.
    const int32_t used = w.BytesWritten();
    EXPECT_FALSE(w.Overflow());

    VQBitReader r(buf, used);
    EXPECT_EQ(r.ReadBits(3), 0x5u);
    EXPECT_EQ(r.ReadBit(), 0u);
    EXPECT_EQ(r.ReadBits(7), 0x2Au);
    EXPECT_EQ(r.ReadBits(32), 0xDEADBEEFu);
    uint32_t v = 0;
    EXPECT_EQ(r.ReadMarkedBits(7, &v), 1);
    EXPECT_EQ(v, 0x11u);
    EXPECT_EQ(r.ReadUE(), 0u);
    EXPECT_EQ(r.ReadUE(), 6u);
    EXPECT_EQ(r.ReadUE(), 0xFFFFFFFEu);
    EXPECT_EQ(r.ReadSE(), -3);
    EXPECT_EQ(r.ReadSE(), INT32_MIN + 1);
    EXPECT_FALSE(r.Overrun());
}

TEST(VQBitWriter, S30RoundTripsAndLayout)
{
    // The last value has bit 30 set, which the 30-bit field drops, so 5 comes back.
    for (uint32_t value : {0u, 1u, 1000000u, (1u << 30) - 1, (1u << 30) + 5}) {
        uint8_t buf[4] = {};
        VQBitWriter w(buf, sizeof buf);
        w.WriteS30(value);
        EXPECT_EQ(w.BytesWritten(), 4);
        VQBitReader r(buf, sizeof buf);
        uint32_t back = 0;
        EXPECT_EQ(r.ReadS30(&back), 1);
        EXPECT_EQ(back, value & ((1u << 30) - 1)) << value;
    }
    uint8_t buf[4] = {};
    VQBitWriter w(buf, sizeof buf);
    w.WriteS30(10);
    // The high half is 0 plus its marker, 00 01; the low half is 10 * 2 + 1 = 0x15.
    const uint8_t expected[] = {0x00, 0x01, 0x00, 0x15};
    EXPECT_EQ(std::memcmp(buf, expected, 4), 0);
}

TEST(VQBitWriter, BytesAndSeek)
{
    uint8_t buf[8] = {};
    VQBitWriter w(buf, sizeof buf);
    const uint8_t data[] = {0xAB, 0xCD};
    w.WriteBits(4, 0xF);
    w.WriteBytes(data, 2); // unaligned
    w.SeekByte(5);
    w.WriteBytes(data, 2); // aligned
    EXPECT_EQ(w.ByteOffset(), 7);
    const uint8_t expected[] = {0xFA, 0xBC, 0xD0, 0x00, 0x00, 0xAB, 0xCD, 0x00};
    EXPECT_EQ(std::memcmp(buf, expected, 8), 0);
}

TEST(VQBitWriter, NeverWritesPastTheLimit)
{
    uint8_t buf[6] = {};
    VQBitWriter w(buf, 4); // the last two bytes are outside the writer's buffer
    w.WriteBits(20, 0xFFFFF);
    // Only 12 of these 20 bits fit into the 32. They are still written, which fills buf[3].
    w.WriteBits(20, 0xFFFFF);
    EXPECT_TRUE(w.Overflow());
    EXPECT_EQ(buf[3], 0xFF);
    EXPECT_EQ(buf[4], 0);
    VQBitWriter b(buf + 4, 0);
    const uint8_t data[] = {1, 2, 3};
    b.WriteBytes(data, 3);
    b.SeekByte(10);
    b.WriteBits(8, 0xFF);
    EXPECT_TRUE(b.Overflow());
    EXPECT_EQ(buf[4], 0);
    EXPECT_EQ(buf[5], 0);
}

} // namespace
