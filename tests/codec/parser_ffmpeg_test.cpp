// Framing MPEG video through FFmpeg's parser.
#include "codec/parser_ffmpeg.h"

#include "codec/ffmpeg_fixture.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Makes short MPEG-2, MPEG-1 and MPEG-4 streams with the ffmpeg tool, feeds each to the parser in
// pieces of three sizes and checks the frames it cuts against what FFmpeg reports for the same
// file. A new parser and decoder serve each piece size, so no state passes from one run to the
// next. Frames are taken after each PutData and once more after Flush; they are joined to compare
// bytes and decoded to compare pictures.
struct Case {
    const char* name;
    uint32_t codec;
    AVCodecID id;
    const char* arguments;
};

const Case kCases[] = {
    {"mpeg2.m2v", kVQCodecMPG2, AV_CODEC_ID_MPEG2VIDEO,
     "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg2video -g 12 -bf 2 -f mpeg2video"},
    {"mpeg1.m1v", kVQCodecMPG1, AV_CODEC_ID_MPEG1VIDEO,
     "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg1video -g 10 -bf 1 -f mpeg1video"},
    {"mpeg4.m4v", kVQCodecMPG4, AV_CODEC_ID_MPEG4,
     "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg4 -g 12 -bf 2 -f m4v"},
};

TEST(ParserFFMpeg, CutsEveryPictureOnceWhateverThePieceSize)
{
    LoadCodecLibraries();
    for (const Case& c : kCases) {
        const std::string path = FfmpegFixture(c.name, c.arguments);
        // GTEST_SKIP returns from the test, so the remaining rows are not tried either.
        if (path.empty())
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const std::vector<uint8_t> stream = ReadWholeFile(path);
        const std::vector<std::string> expected = FfmpegFrameMd5(path);
        // Two seconds at 25 frames per second make 50 pictures.
        ASSERT_EQ(expected.size(), 50u) << c.name;

        for (size_t chunk : {size_t(188), size_t(4096), size_t(100000)}) {
            std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(c.codec));
            ASSERT_NE(parser, nullptr);
            auto* ffmpeg = dynamic_cast<VQPlayerParserFFMpeg*>(parser.get());
            ASSERT_NE(ffmpeg, nullptr);
            ASSERT_NE(ffmpeg->ffParser, nullptr) << "FFmpeg's parser did not load";

            EnginePictureMd5 decoder(c.codec);
            ASSERT_TRUE(decoder.ok());
            std::vector<uint8_t> joined;
            int keys = 0;
            VQPacket packet;
            // One piece can complete several pictures, so this loops until GetFrame has no more to
            // give.
            auto take = [&] {
                while (parser->GetFrame(&packet)) {
                    joined.insert(joined.end(), packet.payload.data,
                                  packet.payload.data + packet.payload.len);
                    keys += packet.type == kVQFrameKey;
                    // PutData is given no timestamp here, so the packets are expected to carry 0.
                    EXPECT_EQ(packet.timestamp, 0);
                    decoder.Decode(packet.payload.data, packet.payload.len);
                }
            };
            for (size_t at = 0; at < stream.size(); at += chunk) {
                const size_t n = std::min(chunk, stream.size() - at);
                ASSERT_EQ(parser->PutData(stream.data() + at, static_cast<int32_t>(n)), 1);
                take();
            }
            parser->Flush();
            take();
            // With B pictures the decoder holds pictures back for reordering, so the digests are
            // complete only after this call.
            decoder.Drain();

            // Every byte once, in order: consumed bytes are never parsed twice.
            EXPECT_TRUE(joined == stream) << c.name << " chunk " << chunk;
            EXPECT_EQ(decoder.md5s(), expected) << c.name << " chunk " << chunk;
            EXPECT_EQ(keys, FfprobeKeyFrameCount(path)) << c.name;
            const VQVideoFormat* video = parser->GetVideoInfo();
            ASSERT_NE(video, nullptr) << c.name;
            EXPECT_EQ(video->width, 176);
            EXPECT_EQ(video->height, 144);
            EXPECT_EQ(video->codec, c.codec);
        }
    }
}

} // namespace
