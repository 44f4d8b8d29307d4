// The FFmpeg video decoder against FFmpeg's own tool: pictures with the same
// checksums in the same order, each carrying the timestamp of the frame it
// was decoded from; drain, reset, conversion into caller planes and frames
// that FFmpeg rejects.
#include "codec/video_decoder_ffmpeg.h"

#include "codec/decoder_threads.h"
#include "codec/ffmpeg_tool.h"
#include "codec/image_digest.h"
#include "codec/parser_feed.h"
#include "codec/parser_h264.h"
#include "codec/pixel_format.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

struct CodecCase {
    const char* name;
    uint32_t codec;
    AVCodecID ffmpegId;
    const char* encode;     // ffmpeg encoder options
    const char* elementary; // ffmpeg options writing the elementary stream
    const char* extension;  // of the elementary stream
    const char* demuxer;    // FFmpeg's reader of the elementary stream
    bool frameThreads;      // FFmpeg decodes it on frame threads
};

const CodecCase kCodecs[] = {
    {"h264", kVQCodecH264, AV_CODEC_ID_H264,
     "-c:v libx264 -bf 2 -g 12 -x264-params b-pyramid=none:scenecut=0 -pix_fmt yuv420p",
     "-bsf:v h264_mp4toannexb -f h264", "h264", "h264", true},
    {"mpeg2", kVQCodecMPG2, AV_CODEC_ID_MPEG2VIDEO, "-c:v mpeg2video -bf 2 -g 12",
     "-f mpeg2video", "m2v", "mpegvideo", false},
    {"mpeg4", kVQCodecMPG4, AV_CODEC_ID_MPEG4, "-c:v mpeg4 -bf 2 -g 12", "-bsf:v dump_extra -f m4v", "m4v", "m4v", true},
    {"mjpeg", kVQCodecMJPG, AV_CODEC_ID_MJPEG, "-c:v mjpeg -pix_fmt yuvj420p", "-f mjpeg", "mjpeg", "mjpeg", false},
    {"h265", kVQCodecH265, AV_CODEC_ID_HEVC,
     "-c:v libx265 -pix_fmt yuv420p -x265-params keyint=12:bframes=2:b-pyramid=0:open-gop=1:log-level=error",
     "-f hevc", "hevc", "hevc", true},
};

// Timestamps beyond 32 bits, distinct per frame.
int64_t timestampOf(size_t index)
{
    return (int64_t{3} << 32) + static_cast<int64_t>(index) * 7;
}

struct Fixture {
    std::vector<std::vector<uint8_t>> frames; // stored order
    std::vector<std::string> md5s;            // FFmpeg's, output order
    std::vector<size_t> display;              // stored index per output picture
};

bool makeFixture(const CodecCase& c, const fixture::TempDir& dir, Fixture* out)
{
    const std::string container = dir.File(std::string(c.name) + ".mkv");
    const std::string stream = dir.File(std::string(c.name) + "." + c.extension);
    if (!fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 20 " +
                      std::string(c.encode) + " '" + container + "'") ||
        !fixture::Run("ffmpeg -v error -y -i '" + container + "' -c copy " + c.elementary +
                      " '" + stream + "'"))
        return false;
    out->frames = fixture::SplitFrames(fixture::ReadFile(stream), c.ffmpegId);
    out->md5s = fixture::FrameMd5s(stream, c.demuxer);
    out->display = fixture::DisplayOrder(fixture::PacketPts(container));
    return !out->frames.empty();
}

VQPacket packetOf(std::vector<uint8_t>& bytes, int64_t timestamp)
{
    VQPacket packet;
    packet.payload.data = bytes.data();
    packet.payload.len = static_cast<int32_t>(bytes.size());
    packet.timestamp = timestamp;
    return packet;
}

void openFor(VQPlayerVideoDecoderFFMpeg* decoder, uint32_t codec)
{
    VQMediaFormat format;
    format.video.codec = codec;
    format.video.width = 96;
    format.video.height = 64;
    ASSERT_EQ(decoder->Open(format), 1);
}

class FFmpegVideoDecoder : public ::testing::TestWithParam<CodecCase> {
protected:
    void SetUp() override
    {
        LoadCodecLibraries();
        ASSERT_NE(gAvcodec.avcodec_send_packet, nullptr);
    }
};

void decodeAndCompare(const CodecCase& c, Fixture& fx, int32_t threads);

// Decoded as the player does: one Decode per frame, GetPicture by reference
// when it reports a picture, drains at the end; on one thread and on four
// (frame threads hold pictures back, which must change nothing but when
// they come).
TEST_P(FFmpegVideoDecoder, MatchesFFmpegAndKeepsTimestamps)
{
    const CodecCase& c = GetParam();
    fixture::TempDir dir;
    Fixture fx;
    ASSERT_TRUE(makeFixture(c, dir, &fx)) << c.name;
    ASSERT_EQ(fx.display.size(), fx.frames.size());
    ASSERT_EQ(fx.md5s.size(), fx.frames.size());
    for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << c.name << " on " << threads << " threads");
        VQSetDecoderThreads(threads);
        decodeAndCompare(c, fx, threads);
    }
    VQSetDecoderThreads(0);
}

void decodeAndCompare(const CodecCase& c, Fixture& fx, int32_t threads)
{
    VQPlayerVideoDecoderFFMpeg decoder;
    openFor(&decoder, c.codec);
    EXPECT_EQ(decoder.outputDelay, threads > 1 && c.frameThreads ? threads - 1 : 0);
    std::vector<std::string> md5s;
    std::vector<int64_t> timestamps;
    VQImage scratch;
    auto take = [&](const VQImage& picture) {
        const VQImage* i420 = ImageAsI420(picture, &scratch);
        ASSERT_NE(i420, nullptr);
        md5s.push_back(ImageMd5I420(*i420));
        timestamps.push_back(picture.timestamp);
    };
    for (size_t i = 0; i < fx.frames.size(); ++i) {
        const VQPacket packet = packetOf(fx.frames[i], timestampOf(i));
        if (decoder.Decode(&packet)) {
            VQImage picture;
            ASSERT_EQ(decoder.GetPicture(&picture), 1);
            EXPECT_FALSE(picture.owns);
            EXPECT_EQ(decoder.GetCurrentImage()->plane[0], picture.plane[0]);
            take(picture);
        }
    }
    VQImage picture;
    // A fresh record each time: one still describing the last picture would
    // receive the next converted into its planes.
    for (; decoder.DrainPicture(&picture); picture = VQImage{})
        take(picture);
    EXPECT_EQ(decoder.DrainPicture(&picture), 0);
    ReleaseImage(&scratch);

    EXPECT_EQ(md5s, fx.md5s) << c.name;
    ASSERT_EQ(timestamps.size(), fx.display.size());
    for (size_t k = 0; k < timestamps.size(); ++k)
        EXPECT_EQ(timestamps[k], timestampOf(fx.display[k])) << c.name << " picture " << k;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegVideoDecoder, ::testing::ValuesIn(kCodecs),
                         [](const auto& info) { return std::string(info.param.name); });

class FFmpegVideoDecoderH264 : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadCodecLibraries();
        ASSERT_TRUE(makeFixture(kCodecs[0], dir_, &fx_));
        openFor(&decoder_, kVQCodecH264);
    }
    // Decodes frames until one gives a picture, draining once they run out
    // (frame threads hold pictures back for as many frames as they have
    // threads); the stored index of the last frame given, or -1.
    int decodeUntilPicture(size_t* next)
    {
        while (*next < fx_.frames.size()) {
            const size_t i = (*next)++;
            const VQPacket packet = packetOf(fx_.frames[i], timestampOf(i));
            if (decoder_.Decode(&packet))
                return static_cast<int>(i);
        }
        return *next > 0 && decoder_.Decode(nullptr) ? static_cast<int>(*next - 1) : -1;
    }
    fixture::TempDir dir_;
    Fixture fx_;
    VQPlayerVideoDecoderFFMpeg decoder_;
};

TEST_F(FFmpegVideoDecoderH264, ConvertsIntoCallerPlanesAndScales)
{
    size_t next = 0;
    ASSERT_GE(decodeUntilPicture(&next), 0);
    VQImage bgr;
    ASSERT_EQ(AllocateImage(kVQPixBGR24, 48, 32, &bgr), 1);
    uint8_t* const planes = bgr.plane[0];
    ASSERT_EQ(decoder_.GetPicture(&bgr), 1);
    EXPECT_EQ(bgr.plane[0], planes); // written in place, at the caller's size
    EXPECT_EQ(bgr.width, 48);
    int nonZero = 0;
    for (int i = 0; i < 48 * 3 * 32; ++i)
        nonZero += bgr.plane[0][i] != 0;
    EXPECT_GT(nonZero, 48 * 32);
    ReleaseImage(&bgr);

    // A by-reference record that owned a buffer gives it up first and never
    // claims the decoder's planes.
    VQImage owning;
    ASSERT_EQ(AllocateImage(kVQPixGRAY8, 4, 4, &owning), 1);
    owning.format = -1;
    ASSERT_EQ(decoder_.GetPicture(&owning), 1);
    EXPECT_FALSE(owning.owns);
    EXPECT_EQ(owning.format, kVQPixI420);
}

TEST_F(FFmpegVideoDecoderH264, ResetDropsHeldPicturesAndDecodingGoesOn)
{
    size_t next = 0;
    ASSERT_GE(decodeUntilPicture(&next), 0);
    EXPECT_EQ(decoder_.Reset(), 1);
    VQImage picture;
    EXPECT_EQ(decoder_.GetPicture(&picture), 0);
    EXPECT_EQ(decoder_.DrainPicture(&picture), 0);
    // After a drain the decoder starts again with the next key frame.
    next = 12;
    EXPECT_GE(decodeUntilPicture(&next), 0);
    VQPlayerVideoDecoderFFMpeg closed;
    EXPECT_EQ(closed.Reset(), 0);
    EXPECT_EQ(closed.GetCurrentImage(), nullptr);
    EXPECT_EQ(closed.Decode(nullptr), 0);
}

TEST_F(FFmpegVideoDecoderH264, RejectedFramesCostOnlyThemselves)
{
    std::vector<uint8_t> garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<uint8_t>(i * 37 + 11);
    garbage[0] = 0;
    garbage[1] = 0;
    garbage[2] = 1;
    garbage[3] = 0x65; // an IDR slice with nothing valid in it
    const VQPacket bad = packetOf(garbage, 5);
    decoder_.Decode(&bad);
    VQPacket empty;
    EXPECT_EQ(decoder_.Decode(&empty), 0);
    size_t next = 0;
    int pictures = 0;
    while (decodeUntilPicture(&next) >= 0)
        ++pictures;
    VQImage picture;
    // A fresh record each time: one still describing the last picture would
    // receive the next converted into its planes.
    for (; decoder_.DrainPicture(&picture); picture = VQImage{})
        ++pictures;
    EXPECT_GE(pictures, static_cast<int>(fx_.frames.size()) - 1);
}

TEST(FFmpegVideoDecoderOpen, FailsWithoutCodec)
{
    LoadCodecLibraries();
    VQPlayerVideoDecoderFFMpeg decoder;
    VQMediaFormat format;
    format.video.codec = VQFourCC("HEVC");
    EXPECT_EQ(decoder.Open(format), 0);
    format.video.codec = kVQCodecAAC;
    EXPECT_EQ(decoder.Open(format), 0);
    EXPECT_EQ(decoder.GetCurrentImage(), nullptr);
}

// A seek to the key frame of an open group of pictures (an I picture with a
// recovery point, not an IDR picture), cut by the engine's parser: the B
// pictures stored after it but shown before it are predicted from the group
// before, which the decoder no longer has. None of them comes out; the key
// frame's picture is the first, and every later one follows.
TEST(FFmpegVideoDecoderOpenGop, LeadingPicturesAfterAResetAreDropped)
{
    LoadCodecLibraries();
    fixture::TempDir dir;
    const std::string stream = dir.File("open.h264");
    if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 36"
                      " -pix_fmt yuv420p -c:v libx264 -bf 2 -x264-params"
                      " open-gop=1:keyint=12:min-keyint=12:scenecut=0:b-adapt=0"
                      " -f h264 '" + stream + "'"))
        GTEST_SKIP() << "the ffmpeg tool is not available";
    VQPlayerParserH264 parser;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int32_t> types;
    for (const Cut& cut : CutStream(parser, fixture::ReadFile(stream), 4096, true)) {
        frames.push_back(cut.bytes);
        types.push_back(cut.type);
    }
    std::vector<size_t> keys;
    for (size_t i = 0; i < types.size(); ++i)
        if (types[i] == kVQFrameKey)
            keys.push_back(i);
    ASSERT_GE(keys.size(), 2u);
    const size_t key = keys[1];
    size_t leading = 0;
    while (key + 1 + leading < types.size() && types[key + 1 + leading] == kVQFrameBidir)
        ++leading;
    ASSERT_EQ(leading, 2u);

    VQPlayerVideoDecoderFFMpeg decoder;
    openFor(&decoder, kVQCodecH264);
    for (size_t i = 0; i < key + 4; ++i) {
        VQPacket packet = packetOf(frames[i], static_cast<int64_t>(i));
        packet.type = types[i];
        decoder.Decode(&packet);
    }
    ASSERT_EQ(decoder.Reset(), 1);
    std::vector<int64_t> out;
    VQImage picture;
    for (size_t i = key; i < frames.size(); ++i) {
        VQPacket packet = packetOf(frames[i], static_cast<int64_t>(i));
        packet.type = types[i];
        if (decoder.Decode(&packet) && decoder.GetPicture(&picture))
            out.push_back(picture.timestamp);
    }
    while (decoder.DrainPicture(&picture))
        out.push_back(picture.timestamp);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), static_cast<int64_t>(key));
    EXPECT_EQ(out.size(), frames.size() - key - leading);
    for (size_t k = 1; k <= leading; ++k)
        EXPECT_EQ(std::count(out.begin(), out.end(), static_cast<int64_t>(key + k)), 0) << k;
}

} // namespace

namespace {

// A picture in an FFmpeg format the engine has none for: handed out in the
// 8-bit format of its chroma size, converted to 4:2:0 from the decoded
// picture itself exactly as ffmpeg's -pix_fmt yuv420p converts it.
struct ForeignFormatCase {
    const char* pixFmt; // the JPEG 2000 picture's FFmpeg format when encoded
    const char* encoder;
    int32_t shown;
};

const ForeignFormatCase kForeignFormats[] = {
    {"yuv420p12le", "libopenjpeg", kVQPixI420},  {"yuv420p10le", "libopenjpeg", kVQPixI420},
    {"yuv422p12le", "libopenjpeg", kVQPixYUV422}, {"yuv444p10le", "libopenjpeg", kVQPixYUV444},
    {"gray12le", "libopenjpeg", kVQPixGRAY8},    {"gbrp12le", "libopenjpeg", kVQPixBGR32}, // rgb48le
    {"yuv440p", "libopenjpeg", kVQPixI420},      {"yuva420p", "libopenjpeg", kVQPixI420},
    {"rgb24", "libopenjpeg", kVQPixBGR32},       {"pal8", "jpeg2000", kVQPixBGR32},
};

TEST(FFmpegVideoDecoderForeignFormats, ShownIn8BitsAndHashedAsFFmpeg)
{
    LoadCodecLibraries();
    fixture::TempDir dir;
    for (const ForeignFormatCase& c : kForeignFormats) {
        const std::string path = dir.File(std::string(c.pixFmt) + ".j2k");
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64 -frames:v 1 "
                                 "-pix_fmt " + std::string(c.pixFmt) + " -c:v " + c.encoder +
                                 " -f image2 '" + path + "'"))
            << c.pixFmt;
        const std::vector<std::string> expected = fixture::FrameMd5s(path);
        ASSERT_EQ(expected.size(), 1u) << c.pixFmt;

        VQPlayerVideoDecoderFFMpeg decoder;
        openFor(&decoder, kVQCodecJP2K);
        std::vector<uint8_t> bytes = fixture::ReadFile(path);
        VQPacket packet = packetOf(bytes, 5);
        VQImage shown;
        if (decoder.Decode(&packet) != 1) {
            ASSERT_EQ(decoder.DrainPicture(&shown), 1) << c.pixFmt;
        }
        ASSERT_EQ(decoder.GetPicture(&shown), 1) << c.pixFmt;
        EXPECT_EQ(shown.format, c.shown) << c.pixFmt;
        EXPECT_EQ(shown.width, 96);
        EXPECT_EQ(shown.timestamp, 5);

        VQImage i420;
        ASSERT_EQ(AllocateImage(kVQPixI420, 96, 64, &i420), 1);
        ASSERT_EQ(decoder.GetPicture(&i420), 1) << c.pixFmt;
        EXPECT_EQ(ImageMd5I420(i420), expected[0]) << c.pixFmt;
        ReleaseImage(&i420);
    }
}

} // namespace
