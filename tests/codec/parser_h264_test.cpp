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

// Every key frame can start a decode: a non-IDR I picture gets the
// parameter sets whether or not the stream sent them again before it.
TEST(ParserH264, NonIdrKeyFramesGetTheParameterSets)
{
    const Bytes sps = h264Sps(), pps = h264Pps();
    const Bytes i = h264Slice('i', 0, 15), p = h264Slice('P'), i2 = h264Slice('i', 0, 9);
    const Bytes stream = concat({sps, pps, i, p, i2, sps, pps, i, p});
    VQPlayerParserH264 parser;
    const auto cuts = CutStream(parser, stream, 4096, true);
    ASSERT_EQ(cuts.size(), 5u);
    EXPECT_EQ(cuts[0].bytes, concat({sps, pps, i}));
    EXPECT_EQ(cuts[0].type, kVQFrameKey);
    EXPECT_EQ(cuts[1].bytes, p);
    EXPECT_EQ(cuts[2].bytes, concat({sps, pps, i2}));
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

// A field-coded (PAFF) or frame-coded stream of main profile with POC type 0:
// SPS id spsId, 4-bit frame_num and POC lsb, 16x16 macroblocks of 1x1.
Bytes fieldSps(uint32_t spsId, bool frameMbsOnly)
{
    Bytes out(32, 0);
    VQBitWriter w(out.data(), 32);
    w.WriteBits(32, 0x00000167);
    w.WriteBits(8, 77);
    w.WriteBits(8, 0);
    w.WriteBits(8, 30);
    w.WriteUE(spsId);
    w.WriteUE(0); // log2_max_frame_num_minus4
    w.WriteUE(0); // pic_order_cnt_type
    w.WriteUE(0); // log2_max_pic_order_cnt_lsb_minus4
    w.WriteUE(2); // max_num_ref_frames
    w.WriteBits(1, 0);
    w.WriteUE(0); // one macroblock wide
    w.WriteUE(0); // one map unit high
    w.WriteBits(1, frameMbsOnly ? 1 : 0);
    if (!frameMbsOnly)
        w.WriteBits(1, 0); // mb_adaptive_frame_field
    w.WriteBits(1, 1); // direct_8x8
    w.WriteBits(1, 0); // no cropping
    w.WriteBits(1, 0); // no vui
    w.WriteBits(1, 1); // stop bit
    out.resize(static_cast<size_t>(w.BytesWritten()));
    return out;
}

Bytes fieldPps(uint32_t ppsId, uint32_t spsId)
{
    Bytes out(16, 0);
    VQBitWriter w(out.data(), 16);
    w.WriteBits(32, 0x00000168);
    w.WriteUE(ppsId);
    w.WriteUE(spsId);
    w.WriteBits(1, 0); // entropy_coding_mode
    w.WriteBits(1, 0); // bottom_field_pic_order_in_frame_present
    w.WriteBits(1, 1);
    out.resize(static_cast<size_t>(w.BytesWritten()));
    return out;
}

struct Pic {
    char kind; // 'I' IDR, 'i' non-IDR I, 'P', 'B' (not a reference)
    uint32_t frameNum;
    int32_t field; // 0 frame, 1 top field, 2 bottom field
    uint32_t pocLsb;
    uint32_t ppsId = 0;
    uint32_t idrPicId = 0;
};

Bytes fieldSlice(const Pic& pic, bool fieldCoded = true)
{
    const uint8_t header = pic.kind == 'I' ? 0x65 : (pic.kind == 'B' ? 0x01 : 0x41);
    const uint32_t sliceType = pic.kind == 'P' ? 5 : (pic.kind == 'B' ? 6 : 7);
    Bytes out(24, 0);
    VQBitWriter w(out.data(), 24);
    w.WriteBits(32, 0x00000100u | header);
    w.WriteUE(0); // first_mb_in_slice
    w.WriteUE(sliceType);
    w.WriteUE(pic.ppsId);
    w.WriteBits(4, pic.frameNum);
    if (fieldCoded) {
        w.WriteBits(1, pic.field != 0 ? 1 : 0);
        if (pic.field != 0)
            w.WriteBits(1, pic.field == 2 ? 1 : 0);
    }
    if (pic.kind == 'I')
        w.WriteUE(pic.idrPicId);
    w.WriteBits(4, pic.pocLsb);
    w.WriteBits(8, 0xA5); // the rest of the slice
    w.WriteBits(1, 1);
    out.resize(static_cast<size_t>(w.BytesWritten()));
    return out;
}

// Field pictures in decoding order, each behind a delimiter; the two fields
// of one frame come out as one frame, a field without its partner alone.
TEST(ParserH264, TheTwoFieldsOfAFrameMakeOneFrame)
{
    struct Case {
        const char* name;
        std::vector<Pic> pictures;
        std::vector<size_t> frameStarts; // the picture each frame begins with
    };
    const Case cases[] = {
        {"pairs", {{'I', 0, 1, 0}, {'P', 0, 2, 1}, {'P', 1, 1, 8}, {'P', 1, 2, 9},
                   {'B', 2, 1, 4}, {'B', 2, 2, 5}}, {0, 2, 4}},
        {"bottom first", {{'I', 0, 2, 0}, {'P', 0, 1, 1}, {'P', 1, 2, 4}, {'P', 1, 1, 5}}, {0, 2}},
        {"same parity twice", {{'I', 0, 1, 0}, {'P', 1, 1, 2}, {'P', 1, 2, 3}}, {0, 1}},
        {"other frame_num", {{'I', 0, 1, 0}, {'P', 1, 2, 3}, {'P', 1, 1, 2}}, {0, 1}},
        {"a new IDR picture", {{'I', 0, 1, 0}, {'I', 0, 2, 0, 0, 1}, {'P', 0, 1, 1}}, {0, 1}},
        {"reference then not", {{'P', 0, 1, 0}, {'B', 0, 2, 1}}, {0, 1}},
        {"frames between fields", {{'I', 0, 0, 0}, {'P', 1, 1, 4}, {'P', 1, 2, 5},
                                   {'P', 2, 0, 8}}, {0, 1, 3}},
    };
    for (const Case& c : cases) {
        std::vector<Bytes> units;
        for (const Pic& pic : c.pictures)
            units.push_back(fieldSlice(pic));
        Bytes stream = concat({fieldSps(0, false), fieldPps(0, 0)});
        for (const Bytes& unit : units)
            stream = concat({stream, h264Aud(), unit});
        for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
            VQPlayerParserH264 parser;
            const auto cuts = CutStream(parser, stream, chunk, true);
            ASSERT_EQ(cuts.size(), c.frameStarts.size()) << c.name << " " << chunk;
            for (size_t f = 0; f < cuts.size(); ++f) {
                const size_t first = c.frameStarts[f];
                const size_t end = f + 1 < cuts.size() ? c.frameStarts[f + 1] : units.size();
                Bytes expected = units[first];
                for (size_t k = first + 1; k < end; ++k)
                    expected = concat({expected, h264Aud(), units[k]});
                if (f == 0 || c.pictures[first].kind == 'I')
                    expected = concat({fieldSps(0, false), fieldPps(0, 0), expected});
                EXPECT_EQ(cuts[f].bytes, expected) << c.name << " frame " << f << " chunk " << chunk;
            }
        }
    }
}

// Display order from the picture order counts, with B pyramids (a reference
// B frame between others) and field pairs.
TEST(ParserH264, OrderedFramesAreNumberedInDisplayOrder)
{
    struct Case {
        const char* name;
        bool fields;
        std::vector<Pic> pictures; // frames, or field pairs top then bottom
        std::vector<int32_t> indexes; // of the frames in decoding order
    };
    const Case cases[] = {
        {"pyramid", false, {{'I', 0, 0, 0}, {'P', 1, 0, 8}, {'P', 2, 0, 4}, {'B', 3, 0, 2},
                            {'B', 3, 0, 6}, {'P', 3, 0, 12}, {'B', 4, 0, 10}, {'I', 0, 0, 0},
                            {'B', 1, 0, 2}}, {0, 4, 2, 1, 3, 6, 5, 7, 8}},
        {"field pairs", true, {{'I', 0, 1, 0}, {'P', 0, 2, 1}, {'P', 1, 1, 8}, {'P', 1, 2, 9},
                               {'B', 2, 1, 4}, {'B', 2, 2, 5}}, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        Bytes stream = concat({fieldSps(0, !c.fields), fieldPps(0, 0)});
        for (const Pic& pic : c.pictures)
            stream = concat({stream, h264Aud(), fieldSlice(pic, c.fields)});
        VQPlayerParserH264 parser;
        ASSERT_EQ(VQParserAttachOrderQueue(&parser), 1);
        const auto cuts = CutStream(parser, stream, 4096, true, true);
        std::vector<int32_t> indexes;
        for (const auto& cut : cuts)
            indexes.push_back(cut.index);
        EXPECT_EQ(indexes, c.indexes) << c.name;
    }
}

// Several PPS (and SPS) ids: every one is kept; a key frame carries them
// all, and a frame after which the stream sends a new one keeps it.
TEST(ParserH264, EveryParameterSetIsKeptAndCarried)
{
    const Bytes sps0 = fieldSps(0, true), sps1 = fieldSps(1, true);
    const Bytes pps0 = fieldPps(0, 0), pps1 = fieldPps(1, 0), pps2 = fieldPps(2, 1);
    const Bytes idr = fieldSlice({'I', 0, 0, 0, 0}, false);
    const Bytes p1 = fieldSlice({'P', 1, 0, 2, 1}, false);
    const Bytes p2 = fieldSlice({'P', 2, 0, 4, 2}, false);
    const Bytes idr2 = fieldSlice({'I', 0, 0, 0, 1, 1}, false);
    const Bytes stream = concat({sps0, pps0, pps1, idr, h264Aud(), p1, h264Aud(), sps1, pps2, p2,
                                 h264Aud(), sps0, idr2});
    VQPlayerParserH264 parser;
    const auto cuts = CutStream(parser, stream, 3, true);
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts[0].bytes, concat({sps0, pps0, pps1, idr}));
    EXPECT_EQ(cuts[1].bytes, p1);
    EXPECT_EQ(cuts[2].bytes, concat({sps1, pps2, p2}));
    EXPECT_EQ(cuts[2].type, kVQFramePredicted);
    EXPECT_EQ(cuts[3].bytes, concat({sps0, sps1, pps0, pps1, pps2, idr2}));
}

} // namespace
