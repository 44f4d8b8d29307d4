// The FFmpeg decoder on H.265 leaves out the RASL pictures of a CRA picture
// that starts a decode (after opening, Reset, or an end of sequence): the
// frames it leaves out are reported as skipped, and the pictures are those
// FFmpeg gives for the same frames.
#include "codec/video_decoder.h"

#include "codec/ffmpeg_fixture.h"
#include "codec/nal_units.h"
#include "codec/parser_feed.h"
#include "codec/parser_h265.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

const char kX265Stream[] =
    "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx265 -pix_fmt yuv420p "
    "-x265-params keyint=24:min-keyint=24:bframes=3:b-adapt=0:b-pyramid=0:open-gop=1:scenecut=0:"
    "log-level=error -f hevc";

int32_t pictureType(const Bytes& frame)
{
    VQNalWalker walker(frame.data(), static_cast<int32_t>(frame.size()));
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        const int32_t type = NalUnitType(VQNalSyntax::H265, frame[static_cast<size_t>(unit.header)]);
        if (NalIsSlice(VQNalSyntax::H265, type))
            return type;
    }
    return -1;
}

struct Decoded {
    std::vector<std::string> md5s;
    int skipped = 0;
};

// Decodes frames [from, end) after a Reset, as a seek does.
Decoded decodeWithEngine(VQVideoDecoderHandle* decoder, const std::vector<Bytes>& frames, size_t from)
{
    Decoded d;
    (*decoder)->Reset();
    VQImage scratch;
    auto take = [&](const VQImage& picture) {
        const VQImage* i420 = ImageAsI420(picture, &scratch);
        d.md5s.push_back(i420 ? ImageMd5I420(*i420) : "no-picture");
    };
    for (size_t i = from; i < frames.size(); ++i) {
        Bytes padded = frames[i];
        padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        VQPacket packet;
        packet.payload = VQData{padded.data(), static_cast<int32_t>(frames[i].size())};
        packet.timestamp = static_cast<int64_t>(i);
        const int32_t ready = (*decoder)->Decode(&packet);
        d.skipped += (*decoder)->frameSkipped;
        VQImage picture;
        if (ready && (*decoder)->GetPicture(&picture))
            take(picture);
    }
    VQImage picture;
    // A record still describing the last picture would be converted into.
    for (; (*decoder)->DrainPicture(&picture); picture = VQImage{})
        take(picture);
    ReleaseImage(&scratch);
    return d;
}

std::vector<std::string> decodeWithFfmpeg(const std::vector<Bytes>& frames, size_t from)
{
    FfmpegPictureMd5 decoder(AV_CODEC_ID_HEVC);
    for (size_t i = from; i < frames.size(); ++i)
        decoder.Decode(frames[i].data(), static_cast<int32_t>(frames[i].size()));
    decoder.Drain();
    return decoder.md5s();
}

TEST(VideoDecoderH265, LeadingPicturesOfACraThatStartsADecodeAreSkipped)
{
    const std::string path = FfmpegFixture("decoder_h265.hevc", kX265Stream);
    if (path.empty())
        GTEST_SKIP() << "ffmpeg with libx265 not available";
    VQPlayerParserH265 parser;
    std::vector<Bytes> frames;
    for (const Cut& c : CutStream(parser, ReadWholeFile(path), 4096, true))
        frames.push_back(c.bytes);
    // The first CRA picture and the RASL pictures that follow it up to the
    // next IRAP picture.
    size_t cra = 0;
    int leading = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const int32_t type = pictureType(frames[i]);
        if (cra != 0 && type >= 16 && type <= 23)
            break;
        if (type == 21 && cra == 0)
            cra = i;
        leading += cra != 0 && (type == 8 || type == 9);
    }
    ASSERT_GT(cra, 0u) << "no CRA picture";
    ASSERT_GT(leading, 0) << "no RASL picture";

    LoadCodecLibraries();
    VQMediaFormat format;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = kVQCodecH265;
    VQVideoDecoderHandle* decoder = VQPlayerVideoDecoderCreate(format);
    ASSERT_NE(decoder, nullptr);

    // From the start every picture decodes; from the CRA its leading ones
    // are skipped, and the rest equal FFmpeg's.
    const Decoded whole = decodeWithEngine(decoder, frames, 0);
    EXPECT_EQ(whole.skipped, 0);
    EXPECT_EQ(whole.md5s, decodeWithFfmpeg(frames, 0));
    const Decoded seeked = decodeWithEngine(decoder, frames, cra);
    EXPECT_EQ(seeked.skipped, leading);
    EXPECT_EQ(seeked.md5s, decodeWithFfmpeg(frames, cra));
    EXPECT_EQ(seeked.md5s.size() + static_cast<size_t>(leading), frames.size() - cra);

    // An end of sequence before the CRA has the same effect.
    std::vector<Bytes> ended = frames;
    appendBytes(ended[cra - 1], {0, 0, 1, 0x48, 0x01});
    const Decoded afterEnd = decodeWithEngine(decoder, ended, 0);
    EXPECT_EQ(afterEnd.skipped, leading);
    EXPECT_EQ(afterEnd.md5s, decodeWithFfmpeg(ended, 0));
    VQPlayerVideoDecoderDestroy(decoder);
}

} // namespace
