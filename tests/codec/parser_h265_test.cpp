// Cutting H.265 byte streams into access units, with the parameter sets
// carried into IRAP frames: on libx265's streams (B frames, open GOPs,
// several slice segments per picture) and on units put together here.
#include "codec/parser_h265.h"

#include "codec/ffmpeg_fixture.h"
#include "codec/frame_classify.h"
#include "codec/nal_units.h"
#include "codec/parser_feed.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

// Checks how VQPlayerParserH265 cuts a byte stream into pictures and how ClassifyH265Frame types
// them. The first test feeds a libx265 stream through the parser, decodes the cuts and compares
// the pictures' checksums with ffmpeg's, then repeats the cutting one byte at a time. The second
// takes real parameter sets out of that stream and places them among hand-built units, so that
// each expected frame can be spelled out byte for byte. The last needs no encoder, as it
// classifies small built frames directly.
const char kX265Stream[] =
    "-f lavfi -i testsrc=size=180x100:rate=25 -t 3 -c:v libx265 -pix_fmt yuv420p "
    "-x265-params keyint=24:min-keyint=24:bframes=3:b-adapt=0:open-gop=1:scenecut=0:"
    "slices=2:log-level=error -f hevc";

// A unit with a three-byte start code: header of the type, then the body.
Bytes h265Nal(int32_t type, const Bytes& body)
{
    // The two header bytes hold the type in bits 1 to 6 of the first, and layer 0 with temporal id
    // plus one in the second. Type 19 gives 0x26, 0x01.
    return concat({{0, 0, 1, static_cast<uint8_t>(type << 1), 1}, body});
}

// A slice segment; first sets first_slice_segment_in_pic_flag.
Bytes h265Slice(int32_t type, bool first, int32_t size = 12)
{
    // The flag is the top bit of the first body byte. Filler bytes all have their high bit set, so
    // no start code can arise inside a slice.
    return h265Nal(type, concat({{static_cast<uint8_t>(first ? 0xC0 : 0x40)}, filler(size)}));
}

int32_t typeOf(const Bytes& bytes, size_t unitAt)
{
    // The header is read at offset 3, so unitAt must point at a three-byte start code; with a
    // four-byte one this would read the 01 instead.
    return NalUnitType(VQNalSyntax::H265, bytes[unitAt + 3]);
}

// The units of bytes, each with its start code.
std::vector<Bytes> units(const Bytes& bytes)
{
    std::vector<Bytes> out;
    VQNalWalker walker(bytes.data(), static_cast<int32_t>(bytes.size()));
    VQNalUnit unit;
    while (walker.Next(&unit))
        out.emplace_back(bytes.begin() + unit.at, bytes.begin() + unit.end);
    return out;
}

std::vector<Cut> cutX265(size_t chunk, std::string* path)
{
    *path = FfmpegFixture("parser_h265.hevc", kX265Stream);
    // An empty path tells the caller that no stream could be made, as opposed to a parser that
    // returned no cuts.
    if (path->empty())
        return {};
    VQPlayerParserH265 parser;
    return CutStream(parser, ReadWholeFile(*path), chunk, true);
}

TEST(ParserH265, CutsX265StreamsIntoPicturesThatDecodeToFfmpegsPictures)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    std::string path;
    const std::vector<Cut> cuts = cutX265(4096, &path);
    ASSERT_FALSE(path.empty()) << "ffmpeg has no libx265";
    // Three seconds at 25 frames per second. With two slices per picture, cutting at every slice
    // would give 150.
    ASSERT_EQ(cuts.size(), 75u);
    int keys = 0;
    for (const Cut& c : cuts) {
        keys += c.type == kVQFrameKey;
        if (c.type == kVQFrameKey) {
            EXPECT_EQ(typeOf(c.bytes, 0), 32); // VPS, SPS and PPS in front
        }
    }
    EXPECT_EQ(keys, FfprobeKeyFrameCount(path));
    EnginePictureMd5 engine(kVQCodecH265);
    ASSERT_TRUE(engine.ok());
    for (const Cut& c : cuts)
        engine.Decode(c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    // B frames make the decoder hold pictures back for reordering, so the last ones come out only
    // here.
    engine.Drain();
    EXPECT_EQ(engine.md5s(), FfmpegFrameMd5(path));

    // Byte by byte the frames are the same.
    std::string again;
    const std::vector<Cut> small = cutX265(1, &again);
    ASSERT_EQ(small.size(), cuts.size());
    for (size_t i = 0; i < cuts.size(); ++i) {
        EXPECT_EQ(small[i].bytes, cuts[i].bytes) << i;
        EXPECT_EQ(small[i].type, cuts[i].type) << i;
    }
}

TEST(ParserH265, CarriesParameterSetsIntoIrapFramesAndKeepsSegmentsTogether)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    std::string path;
    const std::vector<Cut> cuts = cutX265(4096, &path);
    ASSERT_FALSE(cuts.empty()) << "ffmpeg has no libx265";
    const std::vector<Bytes> first = units(cuts[0].bytes);
    // Three parameter sets and at least one slice, checked before the first three are indexed.
    ASSERT_GE(first.size(), 4u);
    const Bytes vps = first[0], sps = first[1], pps = first[2];
    ASSERT_EQ(typeOf(sps, 0), 33);
    ASSERT_EQ(typeOf(pps, 0), 34);
    const Bytes sets = concat({vps, sps, pps});

    const Bytes aud = h265Nal(35, {0x50});
    const Bytes prefixSei = h265Nal(39, {0x05, 0x02, 0x11, 0x22, 0x80});
    const Bytes suffixSei = h265Nal(40, {0x84, 0x01, 0x33, 0x80});
    const Bytes idr = concat({h265Slice(19, true), h265Slice(19, false)});
    const Bytes trailN = h265Slice(0, true);
    // The second segment has its flag clear, so it continues the picture although its size
    // differs.
    const Bytes trailR = concat({h265Slice(1, true), h265Slice(1, false, 30)});
    const Bytes cra = h265Slice(21, true);
    const Bytes eos = h265Nal(36, {});
    // The sets occur once, before the IDR picture. The CRA picture has none of its own, so the
    // parser must remember them to put them in front of it.
    const Bytes stream = concat({filler(7), trailN, aud, sets, prefixSei, idr, suffixSei, aud, trailN,
                                 trailR, prefixSei, cra, eos, aud, trailR});
    for (size_t chunk : {size_t(1), size_t(6), size_t(4096)}) {
        SCOPED_TRACE(chunk);
        // A new parser for each chunk size, since remembered sets would spoil the check that the
        // leading trailN is dropped.
        VQPlayerParserH265 parser;
        const std::vector<Cut> got = CutStream(parser, stream, chunk, true);
        ASSERT_EQ(got.size(), 5u);
        // Nothing before the first parameter set; delimiters and prefix SEI
        // left out; suffix SEI and end of sequence stay with their picture.
        EXPECT_EQ(got[0].bytes, concat({sets, idr, suffixSei}));
        EXPECT_EQ(got[0].type, kVQFrameKey);
        EXPECT_EQ(got[1].bytes, trailN);
        EXPECT_EQ(got[1].type, kVQFrameBidir);
        EXPECT_EQ(got[2].bytes, trailR);
        EXPECT_EQ(got[2].type, kVQFramePredicted);
        EXPECT_EQ(got[3].bytes, concat({sets, cra, eos}));
        EXPECT_EQ(got[3].type, kVQFrameKey);
        EXPECT_EQ(got[4].bytes, trailR);
        const VQVideoFormat* video = parser.GetVideoInfo();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec, kVQCodecH265);
        // Neither 180 nor 100 is a multiple of 8, the smallest coding block, so the coded size is
        // larger and these values need the SPS cropping applied.
        EXPECT_EQ(video->width, 180);
        EXPECT_EQ(video->height, 100);
    }
}

TEST(ParserH265, ClassifiesByThePictureUnitType)
{
    // Below 16, even types are pictures not used for reference in their sub-layer and count as B,
    // odd ones as P; the listed types from 16 up are IRAP and count as key.
    const struct {
        int32_t type;
        int32_t expected;
    } cases[] = {
        {0, kVQFrameBidir},      {1, kVQFramePredicted}, {8, kVQFrameBidir},
        {9, kVQFramePredicted},  {16, kVQFrameKey},      {19, kVQFrameKey},
        {20, kVQFrameKey},       {21, kVQFrameKey},      {14, kVQFrameBidir},
    };
    for (const auto& c : cases) {
        // The SEI in front makes the classifier pass over a unit that is no slice before it finds
        // the type.
        const Bytes frame = concat({h265Nal(39, {0x05, 0x80}), h265Slice(c.type, true)});
        EXPECT_EQ(ClassifyH265Frame(frame.data(), static_cast<int32_t>(frame.size())), c.expected) << c.type;
    }
    const Bytes noPicture = h265Nal(35, {0x50});
    EXPECT_EQ(ClassifyH265Frame(noPicture.data(), static_cast<int32_t>(noPicture.size())), 0);
}

} // namespace
