// AudioSpecificConfig: object types, table and explicit sampling rates,
// channel configurations, and configurations cut short.
#include "source/audio_specific_config.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds ReadAudioSpecificConfig hand-packed bytes and compares the fields it extracts, then checks
// that input ending too early is refused. Fields are packed without regard to byte borders, so the
// cases also exercise reads that span bytes.
TEST(ReadAudioSpecificConfig, Table)
{
    // 0x12 0x10 splits into 00010 0100 0010: type 2, index 4, two channels. Index 15 is followed
    // by a 24-bit rate. Type bits 11111 add six more, giving 32 + 1 = 33. A reserved index still
    // succeeds, with rate 0.
    const struct {
        std::vector<uint8_t> bytes;
        VQAudioSpecificConfig expected;
    } cases[] = {
        {{0x12, 0x10}, {2, 4, 0, 2, 44100}},                  // AAC LC, 44.1 kHz, stereo
        {{0x11, 0x88}, {2, 3, 0, 1, 48000}},                  // 48 kHz, mono
        {{0x13, 0x08}, {2, 6, 0, 1, 24000}},
        {{0x15, 0x86, 0x00}, {2, 11, 0, 0, 8000}},            // channel configuration 0
        {{0x16, 0x88}, {2, 13, 0, 1, 0}},                     // reserved index
        {{0x17, 0x80, 0x2E, 0xE0, 0x10}, {2, 15, 24000, 2, 24000}}, // explicit 24000
        {{0xF8, 0x28, 0x40}, {33, 4, 0, 2, 44100}}, // escaped object type 33
    };
    for (const auto& c : cases) {
        VQAudioSpecificConfig a;
        ASSERT_EQ(ReadAudioSpecificConfig(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &a),
                  1);
        EXPECT_EQ(a.objectType, c.expected.objectType);
        EXPECT_EQ(a.frequencyIndex, c.expected.frequencyIndex);
        EXPECT_EQ(a.frequency, c.expected.frequency);
        EXPECT_EQ(a.channelConfig, c.expected.channelConfig);
        EXPECT_EQ(a.sampleRate, c.expected.sampleRate);
    }
}

TEST(ReadAudioSpecificConfig, CutShortFails)
{
    const uint8_t explicitRate[] = {0x17, 0x80, 0x2E, 0xE0, 0x10};
    // The fields need 5 + 4 + 24 + 4 = 37 bits, so even four bytes are too few.
    for (int32_t n = 0; n < 5; ++n) {
        std::vector<uint8_t> prefix(explicitRate, explicitRate + n);
        VQAudioSpecificConfig a;
        // A marker value: failure has to leave the caller's rate untouched.
        a.sampleRate = 1;
        EXPECT_EQ(ReadAudioSpecificConfig(prefix.data(), n, &a), 0) << n;
        EXPECT_EQ(a.sampleRate, 1);
    }
    const uint8_t one[] = {0x12};
    VQAudioSpecificConfig a;
    // Eight bits hold the type but only three of the four index bits.
    EXPECT_EQ(ReadAudioSpecificConfig(one, 1, &a), 0);
}

} // namespace
