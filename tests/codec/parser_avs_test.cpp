// Cutting AVS video into access units.
#include "codec/parser_avs.h"

#include "codec/parser_feed.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

// Feeds made-up and recorded AVS streams to VQPlayerParserAVS and compares the frames it cuts with
// the pictures that went in. A sequence header belongs to the picture after it, and a frame is
// complete once the next header is seen, so the last picture needs a Flush. cutStream serves tests
// that need just the frames; the others keep their own parser to look at its buffer or video info,
// or to attach an order queue. With the queue attached, frames also carry presentation numbers.
std::vector<Cut> cutStream(const Bytes& stream, size_t chunk, bool flush)
{
    VQPlayerParserAVS parser;
    return CutStream(parser, stream, chunk, flush);
}

// A file that can't be opened gives an empty result rather than an error, so callers have to
// notice that themselves.
Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string dataPath(const std::string& name)
{
    return std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name;
}

// The three bytes are a start code prefix without its code byte. They must stay buffered with the
// offset at 0, so that later data can complete the code.
TEST(ParserAVS, ShortInputGivesNoFrame)
{
    VQPlayerParserAVS parser;
    const uint8_t bytes[] = {0, 0, 1};
    parser.PutData(bytes, 3);
    VQPacket packet;
    EXPECT_EQ(parser.GetFrame(&packet), 0);
    EXPECT_EQ(parser.input.len, 3);
    EXPECT_EQ(parser.input.offset, 0);
}

TEST(ParserAVS, WithoutSequenceHeaderNeverSynchronises)
{
    VQPlayerParserAVS parser;
    const Bytes junk = concat({avsPicture('I'), avsPicture('P'), filler(300), {0, 0, 1}});
    VQPacket packet;
    for (size_t at = 0; at < junk.size(); at += 50) {
        parser.PutData(junk.data() + at, static_cast<int32_t>(std::min<size_t>(50, junk.size() - at)));
        EXPECT_EQ(parser.GetFrame(&packet), 0);
        // Data before a sequence header is dropped as it arrives. Only a short tail may remain,
        // since it could be the beginning of a start code split between two pieces.
        EXPECT_LE(parser.input.len, 4);
    }
    parser.Flush();
    // Flushing must not turn the leftover prefix into a frame, as no sequence header was ever
    // seen.
    EXPECT_EQ(parser.GetFrame(&packet), 0);
}

TEST(ParserAVS, CutsOnePicturePerFrameAndReadsTheSequenceHeader)
{
    const Bytes seq = avsSequenceHeader(1920, 1080, 3);
    const Bytes i = avsPicture('I', 40), p = avsPicture('P', 30), b = avsPicture('B', 10);
    const Bytes last = avsPicture('P', 25);
    const Bytes stream = concat({seq, i, p, b, last});

    // One-byte pieces split each start code across calls, 7 puts the splits at changing places,
    // and 4096 delivers the whole stream at once. The cuts must not depend on this.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)}) {
        VQPlayerParserAVS parser;
        const auto cuts = CutStream(parser, stream, chunk, false);
        // Four pictures go in but three come out, because nothing after the last one marks its end
        // yet.
        ASSERT_EQ(cuts.size(), 3u) << chunk;
        EXPECT_EQ(cuts[0].bytes, concat({seq, i}));
        EXPECT_EQ(cuts[0].type, kVQFrameKey);
        EXPECT_EQ(cuts[1].bytes, p);
        EXPECT_EQ(cuts[1].type, kVQFramePredicted);
        EXPECT_EQ(cuts[2].bytes, b);
        EXPECT_EQ(cuts[2].type, kVQFrameBidir);

        const VQVideoFormat* video = parser.GetVideoInfo();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, 1920);
        EXPECT_EQ(video->height, 1080);
        // The 3 given to avsSequenceHeader above must be reported as 25/1.
        EXPECT_EQ(video->rateNumerator, 25);
        EXPECT_EQ(video->rateDenominator, 1);
        EXPECT_EQ(video->codec, kVQCodecAVS);
        EXPECT_EQ(parser.sequenceHeader.profile, 0x20);

        // The last picture runs to the end of the data once the input ends.
        parser.Flush();
        VQPacket packet;
        ASSERT_EQ(parser.GetFrame(&packet), 1);
        EXPECT_EQ(Bytes(packet.payload.data, packet.payload.data + packet.payload.len), last);
        EXPECT_EQ(packet.type, kVQFramePredicted);
        EXPECT_EQ(parser.GetFrame(&packet), 0);
    }
}

TEST(ParserAVS, SequenceHeaderClosesTheFrameBeforeIt)
{
    const Bytes seq = avsSequenceHeader(352, 288, 6);
    const Bytes i1 = avsPicture('I', 33), i2 = avsPicture('I', 44), p = avsPicture('P');
    // The nine filler bytes in front must vanish, and the second header must end i1 and open the
    // next frame. Flushing releases p, which makes three frames.
    const auto cuts = cutStream(concat({filler(9), seq, i1, seq, i2, p}), 4096, true);
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(cuts[0].bytes, concat({seq, i1}));
    EXPECT_EQ(cuts[1].bytes, concat({seq, i2}));
    EXPECT_EQ(cuts[1].type, kVQFrameKey);
    EXPECT_EQ(cuts[2].bytes, p);
}

TEST(ParserAVS, FirstSliceWithoutPictureHeaderStaysWithItsPicture)
{
    const Bytes seq = avsSequenceHeader(176, 144, 3);
    // Adds a slice start code numbered 0 after the picture. Taken for a new picture, it would
    // split this frame in two.
    const Bytes i = concat({avsPicture('I'), {0, 0, 1, 0}, filler(5)});
    const Bytes p = avsPicture('P');
    const auto cuts = cutStream(concat({seq, i, p, avsPicture('B')}), 4096, false);
    // The B picture's header ends p, but the B picture itself stays buffered because this call
    // doesn't flush.
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].bytes, concat({seq, i}));
    EXPECT_EQ(cuts[1].bytes, p);
}

struct ReferenceStream {
    const char* name;
    int32_t pictures;
};

const ReferenceStream kReferenceStreams[] = {
    {"qcif_qp63.avs", 10},        {"cif_qp45.avs", 20},      {"cif_ipb_qp30.avs", 30},
    {"cif_ratecontrol_500k.avs", 24}, {"qcif_ipb_qp8.avs", 15}, {"320x180_mandel_qp26.avs", 12},
};

TEST(ParserAVS, ReferenceStreamsGiveEveryPictureInPresentationOrder)
{
    for (const ReferenceStream& ref : kReferenceStreams) {
        const Bytes stream = readFile(dataPath(ref.name));
        ASSERT_FALSE(stream.empty()) << ref.name;
        VQPlayerParserAVS parser;
        // The queue is attached before the first byte goes in, so numbering covers the stream from
        // its first picture.
        ASSERT_EQ(VQParserAttachOrderQueue(&parser), 1);
        const auto cuts = CutStream(parser, stream, 4096, true, true);
        // The count is asserted first because cuts[0] and the index loop below would otherwise
        // read past the end.
        ASSERT_EQ(static_cast<int32_t>(cuts.size()), ref.pictures) << ref.name;

        // Nothing is lost or repeated: the frames in decoding order are the
        // stream itself. The queue hands them out in decoding order with
        // their presentation-order numbers.
        Bytes joined;
        std::vector<int32_t> indices;
        for (const Cut& cut : cuts) {
            appendBytes(joined, cut.bytes);
            indices.push_back(cut.index);
        }
        EXPECT_EQ(joined, stream) << ref.name;
        EXPECT_EQ(cuts[0].type, kVQFrameKey) << ref.name;
        // After sorting, the numbers must be exactly 0 to pictures - 1. A gap or a repeat shows up
        // as a mismatch: 0, 2, 2 fails at position 1.
        std::sort(indices.begin(), indices.end());
        for (int32_t k = 0; k < ref.pictures; ++k)
            EXPECT_EQ(indices[static_cast<size_t>(k)], k) << ref.name;
    }
}

TEST(ParserAVS, ReferenceStreamTypesAndOrder)
{
    const Bytes stream = readFile(dataPath("qcif_qp63.avs"));
    VQPlayerParserAVS parser;
    ASSERT_EQ(VQParserAttachOrderQueue(&parser), 1);
    const auto cuts = CutStream(parser, stream, 4096, true, true);
    // Decoding order I P B P B I P B P B.
    const int32_t types[] = {16, 17, 18, 17, 18, 16, 17, 18, 17, 18};
    const int32_t order[] = {0, 2, 1, 4, 3, 5, 7, 6, 9, 8};
    ASSERT_EQ(cuts.size(), 10u);
    for (size_t k = 0; k < 10; ++k) {
        EXPECT_EQ(cuts[k].type, types[k]) << k;
        EXPECT_EQ(cuts[k].index, order[k]) << k;
    }
    const VQVideoFormat* video = parser.GetVideoInfo();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 176);
    EXPECT_EQ(video->height, 144);
}

TEST(ParserAVS, DamagedStreamsNeverCrashOrHang)
{
    const Bytes original = readFile(dataPath("cif_qp45.avs"));
    ASSERT_FALSE(original.empty());
    // The fixed seed makes each run damage the streams identically, so a failing round can be
    // repeated.
    std::mt19937 random(20240531);
    for (int round = 0; round < 150; ++round) {
        Bytes stream = original;
        const int damage = 1 + static_cast<int>(random() % 40);
        for (int k = 0; k < damage; ++k) {
            const size_t at = random() % stream.size();
            switch (random() % 4) {
            case 0: stream[at] = static_cast<uint8_t>(random()); break;
            case 1: stream[at] = 0; break;
            case 2: // plant a start code
                // Planting needs four bytes up to the end of the stream; nearer the end this step
                // changes nothing.
                if (at + 4 <= stream.size()) {
                    const uint8_t codes[] = {0xB0, 0xB3, 0xB6, 0x00, 0xB1};
                    stream[at] = 0, stream[at + 1] = 0, stream[at + 2] = 1;
                    stream[at + 3] = codes[random() % 5];
                }
                break;
            default: // cut a piece out
                // Removes up to 499 bytes, with the end clamped to the stream's size.
                stream.erase(stream.begin() + static_cast<long>(at),
                             stream.begin() + static_cast<long>(std::min(stream.size(), at + random() % 500)));
                break;
            }
            // The cut may have removed everything, and the next step takes a remainder by the
            // size, so one byte is put back.
            if (stream.empty())
                stream.push_back(0);
        }
        VQPlayerParserAVS parser;
        VQParserAttachOrderQueue(&parser);
        const size_t chunk = 1 + random() % 5000;
        const auto cuts = CutStream(parser, stream, chunk, true, true);
        size_t total = 0;
        for (const Cut& cut : cuts)
            total += cut.bytes.size();
        // Damaged parts may be skipped, so equality can't be expected. More bytes out than in
        // would mean that data was handed out twice.
        EXPECT_LE(total, stream.size()) << round;
    }
}

} // namespace
