// The media-format record and VQG strings: round trips, the size bound,
// and records that do not fit.
#include "source/vqg_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Checks that a media-format record written into a buffer sized by the size function reads back
// equal, and that cut or malformed input is refused. One helper fills a format with fixed video
// and audio values and a patterned config; the round-trip test then sizes, writes, reads and
// compares it for many mixes of flags and config lengths. The other tests pin the exact bytes of a
// bare record and of strings in both modes. In the string test one writer and then one reader move
// on from string to string, so reads must follow the order of writes.
void fill(VQMediaFormat* format, int32_t configBytes, uint32_t configFlags, uint32_t flags)
{
    format->flags = flags;
    format->video.codec = 0x41565320; // 'AVS '
    format->video.width = 1920;
    format->video.height = 1080;
    format->video.rateMode = 2;
    format->video.rateNumerator = 30000;
    format->video.rateDenominator = 1001;
    format->video.reserved7 = 5;
    format->audio.codec = 0x50434D55; // 'PCMU'
    format->audio.sampleRate = 8000;
    format->audio.channelLayout = 4;
    format->audio.sampleFormat = 1;
    format->audio.reserved = 3;
    Bytes config(static_cast<size_t>(configBytes));
    // Every third byte is zero, giving 0, 1, 2, 0, 4, 5, 0, 7 and so on, so zeros are mixed with
    // other values. With configBytes 0 the vector is empty and the Assign calls below get a length
    // of zero.
    for (size_t i = 0; i < config.size(); ++i)
        config[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
    format->video.config.Assign(config.data(), configBytes);
    format->video.configFlags = configFlags;
    // The integer divisions give the three blobs different lengths: configBytes 3 gives 3, 1 and 1
    // bytes, while 1 gives 1, 0 and 0, so empty and filled parts meet in one record.
    format->audio.config.Assign(config.data(), configBytes / 2);
    format->audio.configFlags = configFlags;
    format->userData.Assign(config.data(), configBytes / 3);
}

TEST(VqgFormat, RoundTripsWithinItsSizeBound)
{
    // The values 6 and 2 leave the lowest bit clear, and the flags must still come back exactly as
    // they went in.
    const uint32_t flagSets[] = {1, 1 | kVQFormatHasVideo, 1 | kVQFormatHasAudio, 7, 6, 2};
    for (uint32_t flags : flagSets) {
        for (int32_t configBytes : {0, 1, 2, 3, 40, 1000}) {
            for (uint32_t configFlags : {0u, 1u}) {
                VQMediaFormat format;
                fill(&format, configBytes, configFlags, flags);
                // The size is an upper limit, not the exact length. The reader below is therefore
                // given the written count instead of the bound.
                const int32_t bound = VQGMediaFormatSize(format);
                Bytes block(static_cast<size_t>(bound), 0);
                const int32_t written = VQGWriteMediaFormat(format, block.data(), bound);
                ASSERT_GT(written, 0) << flags << " " << configBytes;
                EXPECT_LE(written, bound);

                VQMediaFormat back;
                // A marker value that shows whether the reader sets this field: it must become 33
                // when video is described and stay 99 when it is not.
                back.video.frameDuration = 99;
                ASSERT_EQ(VQGReadMediaFormat(block.data(), written, &back), 1);
                EXPECT_EQ(back.flags, flags);
                // The parts the flags leave out come back empty, as a copy has them.
                VQMediaFormat described;
                CopyFormat(&described, format);
                EXPECT_EQ(CompareFormat(&described, back), kVQFormatChangeNone) << flags << " " << configBytes;
                // User data does not depend on the stream flags, so it must survive even with
                // flags 1, where neither video nor audio is described.
                EXPECT_TRUE(VQDataEqual(back.userData.View(), format.userData.View()));
                if (flags & kVQFormatHasVideo) {
                    EXPECT_EQ(back.video.rateNumerator, 30000);
                    // The duration is derived from the rate: 1000 * 1001 / 30000 is 33.37
                    // milliseconds, kept as 33.
                    EXPECT_EQ(back.video.frameDuration, 33);
                    EXPECT_EQ(back.video.reserved7, 5);
                    EXPECT_EQ(back.video.configFlags, configFlags);
                } else {
                    EXPECT_EQ(back.video.codec, 0u);
                    EXPECT_EQ(back.video.frameDuration, 99);
                }
                if (flags & kVQFormatHasAudio) {
                    EXPECT_EQ(back.audio.sampleRate, 8000);
                    EXPECT_EQ(back.audio.reserved, 3);
                }
                // Cut anywhere, the record does not read.
                for (int32_t cut = 0; cut < written; cut += 1 + written / 50)
                    EXPECT_EQ(VQGReadMediaFormat(block.data(), cut, &back), 0) << cut;
            }
        }
    }
}

TEST(VqgFormat, StoredBytes)
{
    VQMediaFormat format; // flags 1, nothing described
    Bytes block(static_cast<size_t>(VQGMediaFormatSize(format)), 0);
    const int32_t written = VQGWriteMediaFormat(format, block.data(), static_cast<int32_t>(block.size()));
    block.resize(static_cast<size_t>(written));
    // "VQG" 00, version 1.1.1 with markers, flags 1 with marker, then the
    // empty user-data string with mode 1.
    EXPECT_EQ(block, (Bytes{'V', 'Q', 'G', 0, 0x03, 0x03, 0x03, 0x03, 0x01, 0x00, 0x00, 0xFF}));
    block[2] = 'X';
    VQMediaFormat back;
    EXPECT_EQ(VQGReadMediaFormat(block.data(), written, &back), 0);
}

TEST(VqgFormat, Strings)
{
    Bytes block(200, 0);
    const uint8_t raw[] = {0, 0, 1, 0xFA};
    VQBitWriter writer(block.data(), 200);
    // Mode 1 stores Base64 text: the four bytes become the eight characters AAAB+g==. With the
    // mode byte, a two-byte count and the closing FF that takes 12 bytes; the raw form in mode 0
    // takes 8, which makes the 20 compared below.
    ASSERT_EQ(VQGWriteString(writer, 1, VQData{const_cast<uint8_t*>(raw), 4}), 1);
    ASSERT_EQ(VQGWriteString(writer, 0, VQData{const_cast<uint8_t*>(raw), 4}), 1);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 20),
              (Bytes{1, 0, 8, 'A', 'A', 'A', 'B', '+', 'g', '=', '=', 0xFF, 0, 0, 4, 0, 0, 1, 0xFA, 0xFF}));
    VQBitReader reader(block.data(), 20);
    VQBuffer value;
    int32_t mode = -1;
    ASSERT_EQ(VQGReadString(reader, &mode, &value), 1);
    EXPECT_EQ(mode, 1);
    EXPECT_TRUE(VQDataEqual(value.View(), VQData{const_cast<uint8_t*>(raw), 4}));
    ASSERT_EQ(VQGReadString(reader, &mode, &value), 1);
    EXPECT_EQ(mode, 0);
    EXPECT_TRUE(VQDataEqual(value.View(), VQData{const_cast<uint8_t*>(raw), 4}));

    // Text that is not Base64, a count past the end, a value too long.
    Bytes bad = {1, 0, 4, 'A', '*', 'A', 'A', 0xFF};
    // The count of 4 and the closing FF are right, so only the '*', which is outside the Base64
    // alphabet, can make this read fail.
    VQBitReader badReader(bad.data(), static_cast<int32_t>(bad.size()));
    EXPECT_EQ(VQGReadString(badReader, &mode, &value), 0);
    Bytes past = {0, 0, 9, 1, 2};
    // The count claims 9 bytes but only 2 follow it.
    VQBitReader pastReader(past.data(), static_cast<int32_t>(past.size()));
    EXPECT_EQ(VQGReadString(pastReader, &mode, &value), 0);
    Bytes large(50000, 7);
    // The room is larger than either form, so the refusal comes from the count: 66668 characters
    // exceed the 65535 that two bytes can hold, while the 50000 raw bytes stay below it.
    Bytes room(70000, 0);
    VQBitWriter largeWriter(room.data(), 70000);
    EXPECT_EQ(VQGWriteString(largeWriter, 1, VQData{large.data(), 50000}), 0); // 66668 characters
    VQBitWriter rawWriter(room.data(), 70000);
    EXPECT_EQ(VQGWriteString(rawWriter, 0, VQData{large.data(), 50000}), 1);
}

} // namespace
