// The unit bit reader: emulation-prevention bytes, Exp-Golomb codes of every
// order, reads past the end, and the end-of-data test before stuffing.
#include "avs_test_util.h"

#include "avsdec/avs_bitreader.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AvsBitReader, EmulationByteGivesSixBits)
{
    // 00 00 02: the third byte carries only its six high bits, so the 0xFF
    // that follows starts right after 22 zero bits.
    const std::vector<uint8_t> data = {0x00, 0x00, 0x02, 0xFF, 0x00, 0x00, 0x02, 0x80};
    AvsBitReader br;
    AvsBitReaderInit(&br, data.data(), data.size());
    EXPECT_EQ(AvsReadBits(&br, 22), 0u);
    EXPECT_EQ(AvsReadBits(&br, 8), 0xFFu);
    EXPECT_EQ(AvsReadBits(&br, 22), 0u);
    EXPECT_EQ(AvsReadBits(&br, 1), 1u);
    EXPECT_EQ(br.removed, 2);
    EXPECT_EQ(data[2], 0x02); // the input is not modified
}

TEST(AvsBitReader, ExpGolombOfEveryOrderRoundTrips)
{
    const uint32_t values[] = {0, 1, 2, 3, 7, 8, 58, 59, 60, 255, 1000, 65535, 1u << 20};
    AvsTestBitWriter w;
    for (int k = 0; k <= 3; ++k)
        for (uint32_t v : values)
            w.ExpGolomb(v, k);
    for (int32_t s : {0, 1, -1, 2, -2, 1000, -1000, 30000, -30000})
        w.Se(s);
    w.Stuffing();
    AvsBitReader br;
    AvsBitReaderInit(&br, w.Bytes().data(), w.Bytes().size());
    for (int k = 0; k <= 3; ++k)
        for (uint32_t v : values)
            EXPECT_EQ(AvsReadExpGolomb(&br, k), v) << "order " << k;
    for (int32_t s : {0, 1, -1, 2, -2, 1000, -1000, 30000, -30000})
        EXPECT_EQ(AvsReadSe(&br), s);
    EXPECT_FALSE(AvsMoreData(&br));
}

TEST(AvsBitReader, EndOfDataStopsAtTheStuffing)
{
    // 101 then the stuffing 1 and zeros, then two zero bytes before the end.
    const std::vector<uint8_t> data = {0xB0, 0x00, 0x00};
    AvsBitReader br;
    AvsBitReaderInit(&br, data.data(), data.size());
    EXPECT_TRUE(AvsMoreData(&br));
    EXPECT_EQ(AvsReadBits(&br, 3), 5u);
    EXPECT_FALSE(AvsMoreData(&br));
    // Past the end every read gives zeros and long codes end.
    EXPECT_EQ(AvsReadBits(&br, 32), 0x80000000u);
    EXPECT_EQ(AvsReadBits(&br, 24), 0u);
    EXPECT_EQ(AvsReadUe(&br), 0u);
}

TEST(AvsBitReader, ZeroRunsSaturate)
{
    std::vector<uint8_t> data(64, 0);
    data.push_back(0x80);
    AvsBitReader br;
    AvsBitReaderInit(&br, data.data(), data.size());
    EXPECT_EQ(AvsReadUe(&br), 0xFFFFFFFFu);
    EXPECT_EQ(AvsReadExpGolomb(&br, 3), 0xFFFFFFFFu);
}

} // namespace
