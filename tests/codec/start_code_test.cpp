// Forward and backward start-code searches, including codes at the very ends
// of the range and the resume offsets when none is found.
#include "codec/start_code.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FindStartCode, Table)
{
    const struct {
        std::vector<uint8_t> bytes;
        int32_t code;
        int32_t offset;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x01, 0xB3}, 0x1B3, 1}, // four-byte code: found at its last three
        {{0x11, 0x22, 0x33, 0x44, 0x55}, 0, 2},
        {{0x00, 0x00, 0x01, 0x00}, 0x100, 0},
        {{0x00, 0x00, 0x01}, 0, 0},                 // code byte missing
        {{0x00, 0x01, 0xB3}, 0, 0},
        {{}, 0, 0},
        {{0x00, 0x00, 0x00, 0x00, 0x01}, 0, 2},     // prefix at the end without its code byte
        {{0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFA}, 0x100, 1},
        {{0x05, 0x01, 0x00, 0x00, 0x01, 0xFF}, 0x1FF, 2},
        {{0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x67}, 0x167, 7},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0xB6}, 0x1B6, 6},
    };
    for (const auto& c : cases) {
        int32_t offset = -1;
        EXPECT_EQ(FindStartCode(static_cast<int32_t>(c.bytes.size()), c.bytes.data(), &offset),
                  c.code);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(FindStartCode, AgreesWithPlainScanAtEveryPosition)
{
    // Every placement of a code among bytes that tempt the skipping search.
    const uint8_t filler[] = {0x00, 0x01, 0x02, 0xFF};
    for (uint8_t fill : filler) {
        for (int at = 0; at + 4 <= 16; ++at) {
            std::vector<uint8_t> bytes(16, fill);
            bytes[at] = 0;
            bytes[at + 1] = 0;
            bytes[at + 2] = 1;
            bytes[at + 3] = 0xC5;
            int expected = -1;
            for (int p = 0; p + 4 <= 16 && expected < 0; ++p)
                if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1)
                    expected = p;
            int32_t offset = -1;
            const int32_t code = FindStartCode(16, bytes.data(), &offset);
            EXPECT_EQ(offset, expected) << int(fill) << " at " << at;
            EXPECT_EQ(code, 0x100 + bytes[expected + 3]);
        }
    }
}

TEST(FindStartCodeBackward, Table)
{
    const std::vector<uint8_t> two = {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01, 0xB3};
    const struct {
        int32_t count; // bytes of `two` from the start that end at the end pointer
        int32_t code;
        int32_t distance;
    } cases[] = {
        {8, 0x1B3, 4}, {7, 0x1B6, 7}, {6, 0x1B6, 6}, {4, 0x1B6, 4}, {3, 0, 0}, {0, 0, 0},
    };
    for (const auto& c : cases) {
        int32_t distance = -1;
        EXPECT_EQ(FindStartCodeBackward(c.count, two.data() + c.count, &distance), c.code)
            << c.count;
        EXPECT_EQ(distance, c.distance) << c.count;
    }

    // Only the counted bytes are looked at: the code before them is not found.
    int32_t distance = -1;
    EXPECT_EQ(FindStartCodeBackward(4, two.data() + 8, &distance), 0x1B3);
    EXPECT_EQ(FindStartCodeBackward(3, two.data() + 8, &distance), 0);
    const uint8_t none[] = {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(FindStartCodeBackward(7, none + 7, &distance), 0);
    EXPECT_EQ(distance, 4);
}

TEST(NextStartCode, StepsThroughCodesAndStopsWhereMoreBytesAreNeeded)
{
    // Codes at 1 and 6; the trailing 00 00 01 lacks its code byte.
    const std::vector<uint8_t> bytes = {0x07, 0x00, 0x00, 0x01, 0xB3, 0x09,
                                        0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01};
    const int32_t size = static_cast<int32_t>(bytes.size());
    int32_t pos = 0;
    int32_t at = -1;
    EXPECT_EQ(NextStartCode(size, bytes.data(), &pos, &at), 0x1B3);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(NextStartCode(size, bytes.data(), &pos, &at), 0x1B6);
    EXPECT_EQ(at, 6);
    EXPECT_EQ(pos, 9);
    EXPECT_EQ(NextStartCode(size, bytes.data(), &pos, &at), 0);
    EXPECT_EQ(pos, 10); // the last three bytes are examined again
    EXPECT_EQ(NextStartCode(size, bytes.data(), &pos, &at), 0);
    EXPECT_EQ(pos, 10); // fewer than four bytes left: nothing moves
}

} // namespace
