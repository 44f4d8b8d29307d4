// Pictures FFmpeg decodes from camera and broadcast streams (4:2:2 MJPEG,
// 4:4:4 and 10-bit H.264, 10-bit 4:2:0 and 4:2:2 H.265) shown by both renderers: the window's pixels are
// compared with ffmpeg's own RGB picture of the same frame.
#include "render_test_fixture.h"

#include "codec/ffmpeg_tool.h"
#include "codec/video_decoder_ffmpeg.h"
#include "foundation/codec_id.h"
#include "render/display_devices.h"
#include "render/gl/video_render_gl.h"
#include "render/x11/video_render_x11.h"

#include <memory>

namespace {

// The stream's frames and the window share this size, so the picture is shown unscaled and each
// window pixel has exactly one expected pixel.
constexpr int kW = 160;
constexpr int kH = 120;

// One stream to encode and decode. The demuxer has to match the -f format in encode, because the
// raw stream is read back under that name; codec picks the engine's decoder, while id tells
// SplitFrames how to cut the stream into packets.
struct DecodedCase {
    const char* name;
    const char* encode; // ffmpeg's options for the elementary stream
    uint32_t codec;
    AVCodecID id;
    const char* demuxer;
    int32_t shownFormat; // the format the decoder hands out
};

const DecodedCase kCases[] = {
    {"mjpeg422", "-c:v mjpeg -pix_fmt yuvj422p -f mjpeg", kVQCodecMJPG, AV_CODEC_ID_MJPEG, "mjpeg",
     kVQPixYUVJ422},
    {"h264_444", "-c:v libx264 -pix_fmt yuv444p -f h264", kVQCodecH264, AV_CODEC_ID_H264, "h264",
     kVQPixYUV444},
    {"h264_10bit", "-c:v libx264 -pix_fmt yuv420p10le -f h264", kVQCodecH264, AV_CODEC_ID_H264,
     "h264", kVQPixI420},
    {"hevc_10bit", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error -f hevc", kVQCodecH265,
     AV_CODEC_ID_HEVC, "hevc", kVQPixI420},
    {"hevc_422_10bit", "-c:v libx265 -pix_fmt yuv422p10le -x265-params log-level=error -f hevc",
     kVQCodecH265, AV_CODEC_ID_HEVC, "hevc", kVQPixYUV422},
};

// The first picture of the stream through the engine's FFmpeg decoder,
// copied into picture.
void decodeFirst(const DecodedCase& c, const std::string& stream, VQPicture* picture)
{
    VQMediaFormat format;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = c.codec;
    format.video.width = kW;
    format.video.height = kH;
    VQPlayerVideoDecoderFFMpeg decoder;
    ASSERT_EQ(decoder.Open(format), 1);
    VQImage decoded;
    bool got = false;
    // Packets go in one at a time until a picture comes out, since a decoder may take several
    // before it gives one. The payload only points into frame, which stays alive for the Decode
    // call.
    for (auto& frame : fixture::SplitFrames(fixture::ReadFile(stream), c.id)) {
        VQPacket packet;
        packet.payload = {frame.data(), static_cast<int32_t>(frame.size())};
        if (decoder.Decode(&packet) == 1 && decoder.GetPicture(&decoded) == 1) {
            got = true;
            break;
        }
    }
    // A decoder that holds pictures back for reordering may have given none after all three
    // frames; draining brings out the first.
    if (!got)
        got = decoder.DrainPicture(&decoded) == 1;
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(decoded.format, c.shownFormat) << c.name;
    // The decoder is local and ends with this function, so the caller gets a copy of the pixels.
    // The last argument 0 keeps the row order; the bottom-up tests pass 1 to flip it.
    ASSERT_EQ(CopyImage(&picture->image, &decoded, 0), 1);
}

// Mean of |window - expected| over every pixel and channel.
double meanDifference(Window window, const std::vector<uint8_t>& bgr0)
{
    Display* d = TestDisplay::Get();
    XSync(d, False);
    XImage* image = XGetImage(d, window, 0, 0, kW, kH, AllPlanes, ZPixmap);
    // 255 is the largest mean possible, so a failed capture also fails the caller's limit.
    if (!image)
        return 255;
    double sum = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Four bytes per pixel in the order blue, green, red, unused: x = 3, y = 2 starts at
            // (2 * 160 + 3) * 4 = 1292. The window's pixel has blue in its low byte, hence the
            // shifts by 0, 8 and 16 below.
            const uint8_t* want = &bgr0[(static_cast<size_t>(y) * kW + x) * 4];
            sum += std::abs(static_cast<int>(p & 0xFF) - want[0]) +
                   std::abs(static_cast<int>((p >> 8) & 0xFF) - want[1]) +
                   std::abs(static_cast<int>((p >> 16) & 0xFF) - want[2]);
        }
    }
    XDestroyImage(image);
    return sum / (3.0 * kW * kH);
}

class VideoRenderDecoded : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override
    {
        if (!TestDisplay::Get())
            GTEST_SKIP() << "no X display (run the tests with scripts/test, which starts one)";
        // Needed by both kinds: the test decodes with FFmpeg, whichever renderer shows the result.
        LoadCodecLibraries();
        if (GetParam() == kVQVideoRenderGL) {
            if (!InitDisplayDevices(0))
                GTEST_SKIP() << "no OpenGL ES 3 through EGL on this display";
            renderer = std::make_unique<VQPlayerVideoRenderGL>();
        } else {
            renderer = std::make_unique<VQPlayerVideoRenderX11>();
        }
        window = TestDisplay::Create(10, 10, kW, kH);
        renderer->SetWindow(window);
    }
    void TearDown() override
    {
        // The renderer goes before the display devices and the window it uses. This also runs
        // after a skip in SetUp, when renderer may be null and window still 0.
        renderer.reset();
        ReleaseDisplayDevices();
        if (window)
            TestDisplay::Destroy(window);
    }

    Window window = 0;
    std::unique_ptr<VQPlayerVideoRenderBase> renderer;
};

TEST_P(VideoRenderDecoded, ShowsWhatFFmpegDecodes)
{
    const std::string kind = GetParam() == kVQVideoRenderGL ? "gl" : "x11";
    fixture::TempDir dir;
    for (const DecodedCase& c : kCases) {
        const std::string stream = dir.File(std::string(c.name) + ".es");
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" +
                                 std::to_string(kW) + "x" + std::to_string(kH) +
                                 ":rate=25 -frames:v 3 " + c.encode + " '" + stream + "'"));
        const std::string rgb = dir.File(std::string(c.name) + ".bgr0");
        // The reference is decoded from the encoded stream, not taken from the source pattern, so
        // coding losses appear on both sides and cancel out.
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f " + std::string(c.demuxer) + " -i '" +
                                 stream + "' -frames:v 1 -pix_fmt bgr0 -f rawvideo '" + rgb + "'"));
        const std::vector<uint8_t> expected = fixture::ReadFile(rgb);
        ASSERT_EQ(expected.size(), static_cast<size_t>(kW) * kH * 4) << c.name;

        VQPicture picture;
        decodeFirst(c, stream, &picture);
        // A failed ASSERT in decodeFirst returns only from that function, so the test has to stop
        // here itself.
        if (HasFatalFailure())
            return;
        // One renderer and window serve all the cases, so the picture format also changes between
        // draws.
        ASSERT_EQ(renderer->SubmitPicture(&picture), 1);
        ASSERT_EQ(drawOnce(*renderer), 1) << c.name;
        const double difference = meanDifference(window, expected);
        // Saved before the comparison, so a failing case leaves its picture behind; kind and case
        // name keep the files apart.
        const std::string shot =
            std::string(VQ_BINARY_DIR) + "/render_decoded_" + kind + "_" + c.name + ".png";
        EXPECT_TRUE(saveWindowPng(window, shot)) << shot;
        // Rounding and chroma sampling differ by a few levels; a black, grey
        // or shifted picture is tens of levels off.
        EXPECT_LT(difference, 4.0) << c.name << " on " << kind << ": " << shot;
    }
}

INSTANTIATE_TEST_SUITE_P(Renderers, VideoRenderDecoded,
                         ::testing::Values(kVQVideoRenderGL, kVQVideoRenderX11),
                         [](const auto& info) {
                             return std::string(info.param == kVQVideoRenderGL ? "GL" : "X11");
                         });

} // namespace
