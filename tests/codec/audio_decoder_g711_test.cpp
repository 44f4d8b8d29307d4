// G.711 expansion: the A-law table, the mu-law formula and block handling.
#include "codec/audio_decoder_g711.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the expansion of 8-bit companded codes to 16-bit samples at two levels. The first two
// tests call the per-byte functions directly, with fixed values and with the sign symmetry between
// the two halves of the code range. The last one drives a decoder through Open, Decode, GetSamples
// and Reset, and takes the per-byte functions as its reference, so a wrong table value shows up in
// the first two tests and not there.
TEST(G711, KnownSamples)
{
    struct Case {
        uint8_t byte;
        int aLaw;
        int muLaw;
    };
    const Case cases[] = {
        {0xD5, -8, 0}, {0x55, 8, 0}, {0x2A, 32767, 0}, {0xFF, -856, 0},
        {0x00, 5505, -32124}, {0x80, -5505, 32124}, {0x7F, 856, -132 + 132},
    };
    for (const Case& c : cases)
        EXPECT_EQ(G711ALawSample(c.byte), c.aLaw) << std::hex << int(c.byte);
    EXPECT_EQ(G711MuLawSample(0xFF), 0);
    EXPECT_EQ(G711MuLawSample(0x00), -32124);
    EXPECT_EQ(G711MuLawSample(0x80), 32124);
    EXPECT_EQ(G711MuLawSample(0x7F), 0);
    // The complement of 0xF0 is 0x0F: segment 0, step 15. That gives 15 * 8 + 132 - 132 = 120,
    // positive because bit 7 of the code is set.
    EXPECT_EQ(G711MuLawSample(0xF0), 132 - ((15 * 8 + 132) << 0) + 2 * (15 * 8)); // 120
}

TEST(G711, TableRowsAndSymmetry)
{
    // First and last value of every row of the A-law table.
    const int rows[8][2] = {{5505, 6848}, {2752, 3424}, {22023, 27395}, {11011, 13697},
                            {344, 428},   {92, 176},    {1376, 1712},   {688, 856}};
    for (int row = 0; row < 8; ++row) {
        // The row ends are not its extremes: row 2 runs from 22023 to 27395, yet 0x2A inside it
        // gives 32767.
        EXPECT_EQ(G711ALawSample(static_cast<uint8_t>(row * 16)), rows[row][0]) << row;
        EXPECT_EQ(G711ALawSample(static_cast<uint8_t>(row * 16 + 15)), rows[row][1]) << row;
    }
    for (int b = 0; b < 128; ++b) {
        EXPECT_EQ(G711ALawSample(static_cast<uint8_t>(b + 128)), -G711ALawSample(static_cast<uint8_t>(b)));
        // mu-law is antisymmetric in bit 7 as well.
        EXPECT_EQ(G711MuLawSample(static_cast<uint8_t>(b + 128)), -G711MuLawSample(static_cast<uint8_t>(b)));
    }
}

TEST(G711, DecodesBlocksLittleEndian)
{
    for (uint32_t codec : {kVQCodecPCMA, kVQCodec711A, kVQCodecPCMU, kVQCodec711U}) {
        VQMediaFormat format;
        format.audio.codec = codec;
        format.audio.sampleFormat = 1;
        format.audio.channelLayout = 4;
        format.audio.sampleRate = 8000;
        VQPlayerAudioDecoderG7XX decoder;
        ASSERT_EQ(decoder.Open(format), 1);
        std::vector<uint8_t> bytes(160);
        // 13 is odd, so the products wrap modulo 256 without repeating: the block holds 160
        // different codes.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 13);
        VQPacket packet;
        packet.payload = {bytes.data(), 160};
        ASSERT_EQ(decoder.Decode(&packet), 1);
        EXPECT_EQ(decoder.GetInputUsed(), 160);
        VQAudioSamples samples;
        ASSERT_EQ(decoder.GetSamples(&samples), 1);
        ASSERT_EQ(samples.size, 320);
        const bool aLaw = codec == kVQCodecPCMA || codec == kVQCodec711A;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const int16_t expected = aLaw ? G711ALawSample(bytes[i]) : G711MuLawSample(bytes[i]);
            // Low byte first: F8 FF joins to 0xFFF8, which the cast turns into -8.
            const int16_t got =
                static_cast<int16_t>(samples.data[2 * i] | (samples.data[2 * i + 1] << 8));
            ASSERT_EQ(got, expected) << i;
        }
        ASSERT_NE(decoder.GetFormat(), nullptr);
        EXPECT_EQ(decoder.GetFormat()->sampleRate, 8000);
        // After Reset, GetSamples still succeeds but reports an empty block.
        EXPECT_EQ(decoder.Reset(), 1);
        ASSERT_EQ(decoder.GetSamples(&samples), 1);
        EXPECT_EQ(samples.size, 0);
    }
    VQMediaFormat other;
    other.audio.codec = kVQCodecAAC;
    VQPlayerAudioDecoderG7XX decoder;
    EXPECT_EQ(decoder.Open(other), 0);
}

} // namespace
