// Linear PCM passes through unchanged.
#include "codec/audio_decoder_pcm.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Sends one block through the PCM decoder and checks that it comes out byte for byte, from the
// decoder's own storage, and that Reset clears the consumed count.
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
    // 37 is no multiple of the 4-byte stereo 16-bit frame, so a decoder that rounded to whole
    // frames would fail here.
    uint8_t bytes[37];
    for (int i = 0; i < 37; ++i)
        bytes[i] = static_cast<uint8_t>(255 - i);
    VQPacket packet;
    packet.payload = {bytes, 37};
    ASSERT_EQ(decoder.Decode(&packet), 1);
    EXPECT_EQ(decoder.GetInputUsed(), 37);
    VQAudioSamples samples;
    // A marker value, compared again after GetSamples.
    samples.format.sampleRate = 1234;
    ASSERT_EQ(decoder.GetSamples(&samples), 1);
    ASSERT_EQ(samples.size, 37);
    EXPECT_EQ(std::memcmp(samples.data, bytes, 37), 0);
    EXPECT_NE(samples.data, bytes); // the decoder keeps its own copy
    EXPECT_EQ(samples.format.sampleRate, 1234); // format fields are not written
    decoder.Reset();
    EXPECT_EQ(decoder.GetInputUsed(), 0);
}

} // namespace
