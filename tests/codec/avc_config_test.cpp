// AVC decoder configuration records: header fields, parameter sets in
// start-code form, and records whose lengths do not add up.
#include "codec/avc_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Builds decoder configuration records from small parameter sets and compares what ReadAvcConfig
// extracts with the same sets in start-code form. The builder writes the length-prefixed input and
// a second helper writes the expected output, so both sides come from the same lists. Damaged
// variants of one good record then check that lengths are tested against the record size.
const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const std::vector<uint8_t> kPps1 = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kPps2 = {0x68, 0xDE, 0x01};

// Expects lengthSizeMinus1 in 0 to 3 and at most 31 SPS, because both are merged into bytes whose
// upper bits are fixed: 3 gives 0xFF, and one SPS gives 0xE1.
std::vector<uint8_t> record(uint8_t lengthSizeMinus1,
                            const std::vector<std::vector<uint8_t>>& spsList,
                            const std::vector<std::vector<uint8_t>>& ppsList)
{
    std::vector<uint8_t> r = {0x01, 0x42, 0xC0, 0x1E, static_cast<uint8_t>(0xFC | lengthSizeMinus1),
                              static_cast<uint8_t>(0xE0 | spsList.size())};
    auto sets = [&r](const std::vector<std::vector<uint8_t>>& list) {
        for (const auto& s : list) {
            // Lengths are 16 bits, high byte first: the 7 bytes of kSps are preceded by 00 07.
            r.push_back(static_cast<uint8_t>(s.size() >> 8));
            r.push_back(static_cast<uint8_t>(s.size()));
            r.insert(r.end(), s.begin(), s.end());
        }
    };
    sets(spsList);
    r.push_back(static_cast<uint8_t>(ppsList.size()));
    sets(ppsList);
    return r;
}

std::vector<uint8_t> startCodeForm(const std::vector<std::vector<uint8_t>>& list)
{
    std::vector<uint8_t> out;
    for (const auto& s : list) {
        out.insert(out.end(), {0x00, 0x00, 0x01});
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

std::vector<uint8_t> bytesOf(const VQBuffer& b)
{
    return std::vector<uint8_t>(b.data, b.data + b.len);
}

TEST(ReadAvcConfig, OneSpsTwoPps)
{
    const std::vector<uint8_t> r = record(3, {kSps}, {kPps1, kPps2});
    VQAvcConfig config;
    ASSERT_EQ(ReadAvcConfig(r.data(), static_cast<int32_t>(r.size()), &config), 1);
    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.profile, 0x42);
    EXPECT_EQ(config.compatibility, 0xC0);
    EXPECT_EQ(config.level, 0x1E);
    // The record stores the size minus one, so the 3 passed above reads back as 4.
    EXPECT_EQ(config.nalLengthSize, 4);
    EXPECT_EQ(config.spsCount, 1);
    EXPECT_EQ(config.ppsCount, 2);
    EXPECT_EQ(bytesOf(config.sps), startCodeForm({kSps}));
    EXPECT_EQ(bytesOf(config.pps), startCodeForm({kPps1, kPps2}));

    // Reading again replaces what the buffers held.
    const std::vector<uint8_t> r2 = record(1, {kSps, kSps}, {});
    ASSERT_EQ(ReadAvcConfig(r2.data(), static_cast<int32_t>(r2.size()), &config), 1);
    EXPECT_EQ(config.nalLengthSize, 2);
    EXPECT_EQ(bytesOf(config.sps), startCodeForm({kSps, kSps}));
    // The first read left two PPS here, so a length of 0 proves the buffer was emptied and not
    // just left alone.
    EXPECT_EQ(config.pps.len, 0);
}

TEST(ReadAvcConfig, LengthsThatDoNotFitFail)
{
    const std::vector<uint8_t> whole = record(3, {kSps}, {kPps1, kPps2});
    // Every cut: the record is whole only at its full length.
    for (size_t n = 0; n < whole.size(); ++n) {
        std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(n));
        VQAvcConfig config;
        EXPECT_EQ(ReadAvcConfig(prefix.data(), static_cast<int32_t>(n), &config), 0) << n;
    }
    // A length field pointing far past the record.
    std::vector<uint8_t> hostile = whole;
    // Bytes 6 and 7 follow the six header bytes and hold the first SPS length, which becomes 65535
    // in a 27-byte record.
    hostile[6] = 0xFF;
    hostile[7] = 0xFF;
    VQAvcConfig config;
    EXPECT_EQ(ReadAvcConfig(hostile.data(), static_cast<int32_t>(hostile.size()), &config), 0);
}

} // namespace
