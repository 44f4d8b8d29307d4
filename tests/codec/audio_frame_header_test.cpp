// Frame headers of the framed audio formats: sizes, rates, channels and
// samples of hand-built headers, and headers that must be refused.
#include "codec/audio_frame_header.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Feeds hand-built header bytes to the frame header reader and compares the decoded fields, then
// feeds it bytes with one broken property and expects refusal. Most accepted rows hold far fewer
// bytes than the frame size they declare, so the reader must work from the header alone.
TEST(AudioFrameHeader, ReadsEveryKind)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t codec;
        int32_t size, rate, channels, samples, dependent;
    };
    // Sizes are in bytes and include the header. Layer 2 at 192 kbit/s and 48 kHz gives 144 *
    // 192000 / 48000 = 576; the padded layer 3 row gives 417 + 1 = 418. The ADTS length is 0x2E *
    // 8 + 3 = 371. E-AC-3 stores words less one: (0x17F + 1) * 2 = 768. LOAS counts what follows
    // its 3 header bytes: 10 + 3 = 13. Without a configuration, LOAS rate and channels stay 0.
    const Case cases[] = {
        {"mpeg1 layer 2, 192 kbit/s, 48 kHz", {0xFF, 0xFD, 0xA4, 0x00, 0, 0, 0}, kVQCodecMPA, 576, 48000, 2, 1152, 0},
        {"mpeg1 layer 3, 128 kbit/s, 44.1 kHz, padded, mono", {0xFF, 0xFB, 0x92, 0xC0, 0, 0, 0}, kVQCodecMP3, 418, 44100, 1, 1152, 0},
        {"mpeg2 layer 3, 64 kbit/s, 24 kHz", {0xFF, 0xF3, 0x84, 0x00, 0, 0, 0}, kVQCodecMP3, 192, 24000, 2, 576, 0},
        {"adts lc, 48 kHz, stereo", {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x7F, 0xFC}, kVQCodecAAC, 371, 48000, 2, 1024, 0},
        {"ac-3, 192 kbit/s, 48 kHz, 2/0", {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40}, kVQCodecAC3, 768, 48000, 2, 1536, 0},
        {"ac-3, 192 kbit/s, 44.1 kHz, odd size code, 1/0", {0x0B, 0x77, 0, 0, 0x55, 0x40, 0x20}, kVQCodecAC3, 836, 44100, 1, 1536, 0},
        {"e-ac-3, independent, 6 blocks", {0x0B, 0x77, 0x01, 0x7F, 0x34, 0x80, 0}, kVQCodecEAC3, 768, 48000, 2, 1536, 0},
        {"e-ac-3, dependent", {0x0B, 0x77, 0x41, 0x7F, 0x34, 0x80, 0}, kVQCodecEAC3, 768, 48000, 2, 1536, 1},
        {"loas with its configuration", {0x56, 0xE0, 0x0A, 0x20, 0x00, 0x11, 0x90, 0, 0, 0, 0, 0, 0}, kVQCodecLATM, 13, 48000, 2, 1024, 0},
        {"loas without it", {0x56, 0xE0, 0x0A, 0x80, 0, 0, 0}, kVQCodecLATM, 13, 0, 0, 1024, 0},
    };
    for (const Case& c : cases) {
        VQAudioFrameHeader h;
        // A refusal ends the test here, because the fields compared below are meaningful only
        // after a successful read.
        ASSERT_TRUE(VQReadAudioFrameHeader(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &h)) << c.name;
        EXPECT_EQ(VQAudioFrameCodec(h), c.codec) << c.name;
        EXPECT_EQ(h.size, c.size) << c.name;
        EXPECT_EQ(h.sampleRate, c.rate) << c.name;
        EXPECT_EQ(h.channels, c.channels) << c.name;
        EXPECT_EQ(h.samples, c.samples) << c.name;
        EXPECT_EQ(h.dependent, c.dependent) << c.name;
    }
}

TEST(AudioFrameHeader, RefusesWhatIsNoHeader)
{
    // The AC-3 rows alter one field of the valid header 14 40: 0xD4 has 3 in its top two bits,
    // 0x26 has 38 in its low six, and 0xC0 >> 3 is 24. The last row starts with none of the sync
    // patterns accepted above.
    const std::vector<uint8_t> cases[] = {
        {0xFF, 0xFD, 0xF4, 0x00, 0, 0, 0}, // bitrate index 15
        {0xFF, 0xFD, 0x0C, 0x00, 0, 0, 0}, // rate index 3
        {0xFF, 0xEF, 0xA4, 0x00, 0, 0, 0}, // reserved MPEG version
        {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0x1F, 0xFC}, // ADTS shorter than its header
        {0x0B, 0x77, 0, 0, 0xD4, 0x40, 0x40}, // AC-3 rate code 3
        {0x0B, 0x77, 0, 0, 0x26, 0x40, 0x40}, // AC-3 size code 38
        {0x0B, 0x77, 0, 0, 0x14, 0xC0, 0x40}, // bsid 24
        {0x56, 0xE0, 0x00, 0, 0, 0, 0}, // LOAS of length 0
        {0x47, 0x40, 0x11, 0x10, 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        VQAudioFrameHeader h;
        const bool read = VQReadAudioFrameHeader(cases[i].data(), static_cast<int32_t>(cases[i].size()), &h);
        EXPECT_FALSE(read) << i;
    }
    VQAudioFrameHeader h;
    // These are the first three bytes of the accepted layer 2 header, so only the length can cause
    // the refusal.
    const uint8_t shortHeader[] = {0xFF, 0xFD, 0xA4};
    EXPECT_FALSE(VQReadAudioFrameHeader(shortHeader, 3, &h));
}

} // namespace
