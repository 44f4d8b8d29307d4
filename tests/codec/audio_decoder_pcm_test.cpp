// Linear PCM passes through unchanged; other layouts become signed 16-bit.
#include "codec/audio_decoder_pcm.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Drives the PCM decoder through Open, Decode and GetSamples, in that order, with hand-written
// payloads. The first test feeds 16-bit little-endian PCM and expects the same bytes back from a
// separate buffer. The second feeds other sample layouts and expects signed 16-bit little-endian
// output.
TEST(PcmDecoder, PassesPayloadThrough)
{
    VQMediaFormat format;
    format.audio.codec = kVQCodecPCM;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 3;
    format.audio.sampleRate = 48000;
    VQPlayerAudioDecoderPCM decoder;
    ASSERT_EQ(decoder.Open(format), 1);
    EXPECT_EQ(decoder.GetFormat()->channelLayout, 3);
    uint8_t bytes[37];
    for (int i = 0; i < 37; ++i)
        bytes[i] = static_cast<uint8_t>(255 - i);
    VQPacket packet;
    // An odd count is not a whole number of 4-byte stereo frames, so this also checks that the
    // payload is not cut down to full frames.
    packet.payload = {bytes, 37};
    ASSERT_EQ(decoder.Decode(&packet), 1);
    EXPECT_EQ(decoder.GetInputUsed(), 37);
    VQAudioSamples samples;
    // A marker unlike the opened rate of 48000, so a write to this field by GetSamples would show.
    samples.format.sampleRate = 1234;
    ASSERT_EQ(decoder.GetSamples(&samples), 1);
    ASSERT_EQ(samples.size, 37);
    EXPECT_EQ(std::memcmp(samples.data, bytes, 37), 0);
    EXPECT_NE(samples.data, bytes); // the decoder keeps its own copy
    EXPECT_EQ(samples.format.sampleRate, 1234); // format fields are not written
    decoder.Reset();
    EXPECT_EQ(decoder.GetInputUsed(), 0);
}

// Each layout's bytes of the samples 0x1234 and -2 (0xFFFE), and A-law
// bytes by the G.711 reference expansion.
TEST(PcmDecoder, ConvertsOtherLayoutsToSigned16)
{
    // Wider integers keep their top 16 bits: 0x123456 gives 0x1234, stored as 34 12. Unsigned
    // 8-bit is centred on 0x80, so 0x92 gives 0x12 and then 0x1200. Floats scale by 32768: 0.5
    // gives 0x4000, and 0.00002 gives about 0.66, which rounds to 1.
    const struct {
        uint32_t codec;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {
        {kVQCodecPCMS16BE, {0x12, 0x34, 0xFF, 0xFE}, {0x34, 0x12, 0xFE, 0xFF}},
        {kVQCodecPCMS24BE, {0x12, 0x34, 0x56, 0xFF, 0xFE, 0x00}, {0x34, 0x12, 0xFE, 0xFF}},
        {kVQCodecPCMS24LE, {0x56, 0x34, 0x12, 0x00, 0xFE, 0xFF}, {0x34, 0x12, 0xFE, 0xFF}},
        {kVQCodecPCMS32BE, {0x12, 0x34, 0x56, 0x78, 0xFF, 0xFE, 0, 0}, {0x34, 0x12, 0xFE, 0xFF}},
        {kVQCodecPCMS32LE, {0x78, 0x56, 0x34, 0x12, 0, 0, 0xFE, 0xFF}, {0x34, 0x12, 0xFE, 0xFF}},
        {kVQCodecPCMU8, {0x92, 0x7F, 0x00}, {0x00, 0x12, 0x00, 0xFF, 0x00, 0x80}},
        // 0xD5: +8, 0x55: -8, 0xAA: +32256 (largest segment)
        {kVQCodecALawG711, {0xD5, 0x55, 0xAA}, {0x08, 0x00, 0xF8, 0xFF, 0x00, 0x7E}},
        // 0.5, -1.0 and 1.5 (clipped); 0.25 and 0.00002 (rounded to 1)
        {kVQCodecPCMF32LE, {0, 0, 0, 0x3F, 0, 0, 0x80, 0xBF, 0, 0, 0xC0, 0x3F},
         {0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F}},
        {kVQCodecPCMF64BE, {0x3F, 0xD0, 0, 0, 0, 0, 0, 0, 0x3E, 0xF4, 0xF8, 0xB5, 0x88, 0xE3, 0x68, 0xF1},
         {0x00, 0x20, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        VQMediaFormat format;
        format.audio.codec = c.codec;
        format.audio.channelLayout = 4;
        format.audio.sampleRate = 8000;
        VQPlayerAudioDecoderPCM decoder;
        ASSERT_EQ(decoder.Open(format), 1);
        // The format reported is that of the output, not of the coded input.
        EXPECT_EQ(decoder.GetFormat()->sampleFormat, 1);
        VQPacket packet;
        std::vector<uint8_t> in = c.in;
        packet.payload = {in.data(), static_cast<int32_t>(in.size())};
        ASSERT_EQ(decoder.Decode(&packet), 1);
        // Input is counted in source bytes: a 24-bit case uses 6 bytes but yields 4.
        EXPECT_EQ(decoder.GetInputUsed(), static_cast<int32_t>(c.in.size()));
        VQAudioSamples samples;
        ASSERT_EQ(decoder.GetSamples(&samples), 1);
        EXPECT_EQ(std::vector<uint8_t>(samples.data, samples.data + samples.size), c.out);
    }
}

} // namespace
