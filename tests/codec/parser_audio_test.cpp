// Audio frame cutting: frames found after garbage, cut across pieces, times
// from the pieces' marks or after the frame before, dependent E-AC-3
// substreams joined to their frame, and the description from the headers.
#include "codec/parser_audio.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An ADTS frame (AAC LC, 48 kHz, stereo, 1024 samples) of size bytes,
// filled with fill.
Bytes adtsFrame(int32_t size, uint8_t fill)
{
    Bytes f(static_cast<size_t>(size), fill);
    const uint8_t header[7] = {0xFF, 0xF1, 0x4C, static_cast<uint8_t>(0x80 | ((size >> 11) & 3)),
                               static_cast<uint8_t>(size >> 3), static_cast<uint8_t>(((size & 7) << 5) | 0x1F),
                               0xFC};
    std::copy(header, header + 7, f.begin());
    return f;
}

// An E-AC-3 frame of 256 bytes, 48 kHz, 6 blocks (1536 samples).
Bytes eac3Frame(bool dependent, uint8_t fill)
{
    Bytes f(256, fill);
    const uint8_t header[6] = {0x0B, 0x77, static_cast<uint8_t>(dependent ? 0x40 : 0x00), 0x7F, 0x34, 0x80};
    std::copy(header, header + 6, f.begin());
    return f;
}

struct Cut {
    size_t size;
    uint8_t fill;
    int64_t time;
};

std::vector<Cut> takeAll(VQPlayerParserAudio& parser)
{
    std::vector<Cut> out;
    VQPacket packet;
    while (parser.GetFrame(&packet)) {
        EXPECT_EQ(packet.type, kVQFrameAudio);
        out.push_back({static_cast<size_t>(packet.payload.len), packet.payload.data[8], packet.timestamp});
    }
    return out;
}

TEST(ParserAudio, CutsFramesAcrossPiecesWithTheirTimes)
{
    Bytes stream = {0x12, 0xFF, 0x00, 0x47}; // garbage before the first frame
    for (uint8_t k = 0; k < 6; ++k) {
        const Bytes f = adtsFrame(300 + k, static_cast<uint8_t>(k + 1));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Three pieces: the first two carry times; the second begins inside the
    // third frame, so its time goes to the fourth, the first that begins in it.
    const size_t cuts[] = {0, 4 + 300 + 301 + 100, stream.size() - 50, stream.size()};
    const int64_t times[] = {1000, 2000, -1};
    VQPlayerParserAudio parser;
    std::vector<Cut> out;
    for (int i = 0; i < 3; ++i) {
        parser.SetNextTime(times[i]);
        parser.PutData(stream.data() + cuts[i], static_cast<int32_t>(cuts[i + 1] - cuts[i]));
        const std::vector<Cut> got = takeAll(parser);
        out.insert(out.end(), got.begin(), got.end());
    }
    parser.Flush();
    const std::vector<Cut> last = takeAll(parser);
    out.insert(out.end(), last.begin(), last.end());

    const int64_t expected[] = {1000, 1021, 1042, 2000, 2021, 2042};
    ASSERT_EQ(out.size(), 6u);
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(out[k].size, 300 + k) << k;
        EXPECT_EQ(out[k].fill, k + 1) << k;
        EXPECT_EQ(out[k].time, expected[k]) << k;
    }
    const VQAudioFormat* info = parser.GetAudioInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->codec, kVQCodecAAC);
    EXPECT_EQ(info->sampleRate, 48000);
    EXPECT_EQ(info->channelLayout, 3);
}

TEST(ParserAudio, JoinsDependentSubstreamsAndResynchronises)
{
    Bytes stream;
    const Bytes parts[] = {eac3Frame(false, 1), eac3Frame(true, 2), eac3Frame(false, 3), {0x0B, 0x77, 0xFF},
                           eac3Frame(false, 4), eac3Frame(false, 5)};
    for (const Bytes& p : parts)
        stream.insert(stream.end(), p.begin(), p.end());
    VQPlayerParserAudio parser;
    parser.SetNextTime(0);
    parser.PutData(stream.data(), static_cast<int32_t>(stream.size()));
    parser.Flush();
    const std::vector<Cut> out = takeAll(parser);
    // The first frame with its dependent substream; the third frame, then
    // the bytes that broke the grid, then the last two frames.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].size, 512u);
    EXPECT_EQ(out[0].fill, 1);
    EXPECT_EQ(out[1].fill, 3);
    EXPECT_EQ(out[2].fill, 4);
    EXPECT_EQ(out[3].fill, 5);
    EXPECT_EQ(out[1].time, 32); // 1536 samples at 48 kHz after the first
    ASSERT_NE(parser.GetAudioInfo(), nullptr);
    EXPECT_EQ(parser.GetAudioInfo()->codec, kVQCodecEAC3);
}

} // namespace
