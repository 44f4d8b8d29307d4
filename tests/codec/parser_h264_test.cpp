// Cutting H.264 byte streams into frames, with parameter sets carried into
// key frames.
#include "codec/parser_h264.h"

#include "codec/parser_feed.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Feeds hand-built H.264 streams to the parser through CutStream and compares the bytes and type
// of each cut. The streams vary what separates two pictures: a delimiter, a parameter set, or only
// a slice that starts again at macroblock 0. Together the tests fix which units go into a frame,
// which are dropped, and that nothing comes out before an SPS has been seen.
TEST(ParserH264, KeyFrameCarriesParameterSetsAndDropsSeiAndDelimiters)
{
    const Bytes sps = h264Sps(), pps = h264Pps();
    const Bytes idr = h264Slice('I', 0, 30), p = h264Slice('P', 0, 20);
    const Bytes b = h264Slice('B', 0, 10);
    const Bytes stream = concat({filler(5), h264Aud(), sps, pps, h264Sei(), idr, h264Aud(), p,
                                 h264Aud(), h264Sei(), b, h264Aud()});
    // Pieces of one byte split each start code and header across calls, so the parser has to
    // resume in the middle of them.
    for (size_t chunk : {size_t(1), size_t(5), size_t(4096)}) {
        VQPlayerParserH264 parser;
        const auto cuts = CutStream(parser, stream, chunk, false);
        ASSERT_EQ(cuts.size(), 3u) << chunk;
        // The five filler bytes in front, the delimiter and the SEI unit must all be gone, while
        // the SPS and PPS stay ahead of the slice.
        EXPECT_EQ(cuts[0].bytes, concat({sps, pps, idr}));
        EXPECT_EQ(cuts[0].type, kVQFrameKey);
        EXPECT_EQ(cuts[1].bytes, p);
        EXPECT_EQ(cuts[1].type, kVQFramePredicted);
        EXPECT_EQ(cuts[2].bytes, b);
        EXPECT_EQ(cuts[2].type, kVQFrameBidir);

        const VQVideoFormat* video = parser.GetVideoInfo();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, 1920);
        // The SPS codes 68 macroblock rows, 1088 lines; its bottom crop of 4 counts in units of
        // two lines, so 1088 - 8 = 1080.
        EXPECT_EQ(video->height, 1080);
        EXPECT_EQ(video->codec, kVQCodecH264);
    }
}

TEST(ParserH264, SlicesOfOnePictureStayTogether)
{
    // Pictures of three slices; the second and third pictures have no
    // delimiter, so only first_mb_in_slice tells where they begin.
    const Bytes i = concat({h264Slice('I', 0), h264Slice('I', 40), h264Slice('I', 80)});
    const Bytes p1 = concat({h264Slice('P', 0), h264Slice('P', 40), h264Slice('P', 80)});
    // Over p1 and p2 first_mb_in_slice runs 0, 40, 80, 0, 60. The fall back to 0 opens a new
    // picture, while 60 continues it.
    const Bytes p2 = concat({h264Slice('P', 0, 7), h264Slice('P', 60, 9)});
    const Bytes stream = concat({h264Sps(), h264Pps(), i, h264Aud(), p1, p2});
    for (size_t chunk : {size_t(1), size_t(4096)}) {
        VQPlayerParserH264 parser;
        const auto cuts = CutStream(parser, stream, chunk, true);
        ASSERT_EQ(cuts.size(), 3u) << chunk;
        EXPECT_EQ(cuts[0].bytes, concat({h264Sps(), h264Pps(), i}));
        EXPECT_EQ(cuts[0].type, kVQFrameKey);
        EXPECT_EQ(cuts[1].bytes, p1);
        EXPECT_EQ(cuts[2].bytes, p2); // the last one only once the input ends
        EXPECT_EQ(cuts[2].type, kVQFramePredicted);
    }
}

TEST(ParserH264, EndOfSequenceAndFillerStayWithTheirPicture)
{
    // Headers 0x0C and 0x0A are NAL types 12, filler data, and 10, end of sequence. Both follow
    // the slice, so they belong to the picture before them, and the next SPS begins the new one.
    const Bytes p = concat({h264Slice('P'), h264Nal(0x0C, {0xFF, 0xFF, 0x80}), h264Nal(0x0A, {})});
    const Bytes stream = concat({h264Sps(), h264Pps(), h264Slice('I'), p, h264Sps(), h264Pps(),
                                 h264Slice('I')});
    VQPlayerParserH264 parser;
    const auto cuts = CutStream(parser, stream, 4096, true);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[1].bytes, p);
}

TEST(ParserH264, NonIdrKeyFrameAfterAnSpsGetsTheParameterSets)
{
    const Bytes sps = h264Sps(), pps = h264Pps();
    const Bytes i = h264Slice('i', 0, 15), p = h264Slice('P'), i2 = h264Slice('i', 0, 9);
    // Five frames are expected: sps+pps+i, p, i2, sps+pps+i, p. The second SPS ends i2 and goes
    // with the picture after it.
    const Bytes stream = concat({sps, pps, i, p, i2, sps, pps, i, p});
    VQPlayerParserH264 parser;
    const auto cuts = CutStream(parser, stream, 4096, true);
    ASSERT_EQ(cuts.size(), 5u);
    EXPECT_EQ(cuts[0].bytes, concat({sps, pps, i}));
    EXPECT_EQ(cuts[0].type, kVQFrameKey);
    EXPECT_EQ(cuts[1].bytes, p);
    EXPECT_EQ(cuts[2].type, kVQFrameKey);
    EXPECT_EQ(cuts[3].bytes, concat({sps, pps, i}));
    EXPECT_EQ(cuts[4].bytes, p);
}

TEST(ParserH264, NothingBeforeTheFirstSps)
{
    VQPlayerParserH264 parser;
    const Bytes stream = concat({h264Pps(), h264Slice('I'), h264Slice('P'), filler(100)});
    EXPECT_TRUE(CutStream(parser, stream, 16, true).empty());
    // Input that cannot be used must not pile up: at most 4 bytes may remain, few enough to be the
    // start of a code still to be completed.
    EXPECT_LE(parser.input.len, 4);
}

} // namespace
