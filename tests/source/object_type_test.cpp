// Object type indications to stream descriptions, with and without
// decoder-specific data.
#include "source/object_type.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Baseline SPS for 352 x 288 with its start code.
std::vector<uint8_t> kSps = {0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1E, 0xEC, 0xA0, 0xB0, 0x4B, 0x20};
// Video object layer of 176 x 144.
std::vector<uint8_t> kVol = {0x00, 0x00, 0x01, 0x20, 0x00, 0x84, 0x40,
                             0x06, 0x68, 0x2C, 0x20, 0x90, 0x80};
std::vector<uint8_t> kAacStereo = {0x12, 0x10};

// The result borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. The non-const reference keeps temporaries out.
VQData view(std::vector<uint8_t>& v)
{
    return VQData{v.data(), static_cast<int32_t>(v.size())};
}

TEST(SetFormatFromObjectType, CodecsByObjectType)
{
    const struct {
        int32_t objectType;
        uint32_t video;
        uint32_t audio;
    } cases[] = {
        {0x20, VQFourCC("MPG4"), 0}, {0x21, VQFourCC("H264"), 0}, {0x40, 0, VQFourCC("AAC ")},
        {0x60, VQFourCC("MPG2"), 0}, {0x65, VQFourCC("MPG2"), 0}, {0x6A, VQFourCC("MPG2"), 0},
        {0x66, 0, VQFourCC("AAC ")}, {0x69, 0, VQFourCC("AAC ")}, {0x6B, 0, VQFourCC("MPA ")},
        {0x6C, VQFourCC("MJPG"), 0},
    };
    for (const auto& c : cases) {
        VQMediaFormat format;
        // The width of 7 and the rate of 8000 are markers: with no specific data, a call that
        // reset or guessed these fields would change them.
        format.video.width = 7;
        format.audio.sampleRate = 8000;
        // Empty data and a null config buffer are both accepted, and the codec is still set.
        EXPECT_EQ(SetFormatFromObjectType(c.objectType, VQData{}, &format, nullptr), 1);
        EXPECT_EQ(format.video.codec, c.video) << c.objectType;
        EXPECT_EQ(format.audio.codec, c.audio) << c.objectType;
        EXPECT_EQ(format.video.width, 7); // nothing to take sizes from
        EXPECT_EQ(format.audio.sampleRate, 8000);
    }
    // Several of these values sit right beside known ones, such as 0x1F and 0x22 around 0x20 and
    // 0x21. Valid AAC data is passed along to show that the data alone does not select a codec.
    for (int32_t unknown : {0x00, 0x1F, 0x22, 0x41, 0x6D, 0xA5, 0xFF}) {
        VQMediaFormat format;
        EXPECT_EQ(SetFormatFromObjectType(unknown, view(kAacStereo), &format, nullptr), 0);
        EXPECT_EQ(format.video.codec, 0u);
        EXPECT_EQ(format.audio.codec, 0u);
    }
}

TEST(SetFormatFromObjectType, SpecificInfo)
{
    // One format and one config serve the calls below, so each result must replace the one before
    // it.
    VQMediaFormat format;
    VQBuffer config;
    ASSERT_EQ(SetFormatFromObjectType(0x21, view(kSps), &format, &config), 1);
    EXPECT_EQ(format.video.width, 352);
    EXPECT_EQ(format.video.height, 288);
    // The copy keeps the start code: all 12 bytes of the parameter set are counted.
    EXPECT_EQ(config.len, static_cast<int32_t>(kSps.size()));

    ASSERT_EQ(SetFormatFromObjectType(0x20, view(kVol), &format, &config), 1);
    EXPECT_EQ(format.video.codec, VQFourCC("MPG4"));
    EXPECT_EQ(format.video.width, 176);
    EXPECT_EQ(format.video.height, 144);
    // The expected length is 13, not 12 + 13, so the buffer is replaced and not appended to.
    EXPECT_EQ(config.len, static_cast<int32_t>(kVol.size()));

    // 0x12 0x10 splits into 5 bits of object type (2), 4 bits of rate index (4, 44100 Hz) and 4
    // bits of channel count (2), which maps to layout 3.
    ASSERT_EQ(SetFormatFromObjectType(0x40, view(kAacStereo), &format, nullptr), 1);
    EXPECT_EQ(format.audio.sampleRate, 44100);
    EXPECT_EQ(format.audio.channelLayout, 3);
    // Here the rate index is 3 (48000 Hz) and the channel count is 1, which maps to layout 4.
    std::vector<uint8_t> mono48k = {0x11, 0x88};
    SetFormatFromObjectType(0x40, view(mono48k), &format, nullptr);
    EXPECT_EQ(format.audio.sampleRate, 48000);
    EXPECT_EQ(format.audio.channelLayout, 4);
    std::vector<uint8_t> sixChannelsReservedRate = {0x16, 0xB0};
    SetFormatFromObjectType(0x40, view(sixChannelsReservedRate), &format, nullptr);
    EXPECT_EQ(format.audio.sampleRate, 48000); // index 13 gives no rate: kept
    // The two fields are handled separately: the rate survives from the previous call, while a
    // count of 6 overwrites the layout with 0.
    EXPECT_EQ(format.audio.channelLayout, 0);

    // Data that does not read leaves the sizes as they were; it is still
    // copied for the decoder.
    std::vector<uint8_t> garbage = {0x01, 0x02, 0x03, 0x04, 0x05};
    VQMediaFormat kept;
    kept.video.width = 640;
    kept.video.height = 480;
    // Unreadable data is not an error, since the object type alone settles the codec.
    ASSERT_EQ(SetFormatFromObjectType(0x21, view(garbage), &kept, &config), 1);
    EXPECT_EQ(kept.video.width, 640);
    EXPECT_EQ(kept.video.height, 480);
    EXPECT_EQ(config.len, 5);
    // The start code is 0xB0, outside the 0x20 to 0x2F range of video object layers, so there is
    // no size to read.
    std::vector<uint8_t> noLayer = {0x00, 0x00, 0x01, 0xB0, 0x01};
    ASSERT_EQ(SetFormatFromObjectType(0x20, view(noLayer), &kept, nullptr), 1);
    EXPECT_EQ(kept.video.width, 640);
}

} // namespace
