// Telling transport-stream files by their sync bytes.
#include "source/transport_stream_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes small synthetic files to the temp directory and checks the probe's answer for each,
// covering packet spacings of 188, 192 and 204 bytes, then a path that was not written and a null
// path.
TEST(TransportStreamProbe, SyncBytes)
{
    // Every position in syncAt must be below size, since the write is unchecked; 564 fits in 752
    // bytes.
    auto file = [](size_t size, std::initializer_list<size_t> syncAt) {
        std::vector<uint8_t> bytes(size, 0x00);
        for (size_t at : syncAt)
            bytes[at] = 0x47;
        return bytes;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Files too short for four sync bytes, even empty ones, still expect 1. Offset 4 counts
        // only with 192-byte spacing: 4, 196, 388, 580 expects 1, but 4, 192, 380, 568 expects 0.
        int32_t expected;
    } cases[] = {
        {"four", file(1000, {0, 188, 376, 564}), 1},
        {"short", file(200, {0, 188}), 1},
        {"one", file(1, {0}), 1},
        {"empty", {}, 1},
        {"third_missing", file(752, {0, 188, 564}), 0},
        {"first_missing", file(752, {188, 376, 564}), 0},
        {"avs", std::vector<uint8_t>{0, 0, 1, 0xB0}, 0},
        {"bdav_192", file(1000, {4, 196, 388, 580}), 1},
        {"rs_204", file(1000, {0, 204, 408, 612}), 1},
        {"rs_204_third_missing", file(1000, {0, 204, 612}), 0},
        {"offset_4_at_188", file(1000, {4, 192, 380, 568}), 0},
    };
    for (const auto& c : cases) {
        const std::string path = testing::TempDir() + "vq_probe_" + c.name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!c.bytes.empty())
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        // Closing flushes the buffered bytes, so the probe sees them when it opens the path.
        std::fclose(f);
        EXPECT_EQ(IsTransportStreamFile(path.c_str()), c.expected) << c.name;
    }
    EXPECT_EQ(IsTransportStreamFile((testing::TempDir() + "vq_probe_absent").c_str()), 0);
    EXPECT_EQ(IsTransportStreamFile(nullptr), 0);
}

} // namespace
