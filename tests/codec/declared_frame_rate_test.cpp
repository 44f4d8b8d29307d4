// Frame rates a key frame's headers declare: H.264 streams made by the
// ffmpeg tool at several rates (their SPS carries the VUI timing), MPEG-2
// ones, and a frame without such headers.
#include "codec/declared_frame_rate.h"

#include "codec/ffmpeg_tool.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

TEST(DeclaredFrameRate, FromTheSpsAndTheSequenceHeader)
{
    struct Case {
        const char* rate; // ffmpeg's
        const char* encoder;
        const char* format;
        uint32_t codec;
        int32_t numerator, denominator;
    };
    const Case cases[] = {
        {"30000/1001", "libx264", "h264", kVQCodecH264, 30000, 1001},
        {"15", "libx264", "h264", kVQCodecH264, 15, 1},
        {"24000/1001", "libx264", "h264", kVQCodecH264, 24000, 1001},
        {"50", "mpeg2video", "mpeg2video", kVQCodecMPG2, 50, 1},
        {"30000/1001", "mpeg2video", "mpeg2video", kVQCodecMPG2, 30000, 1001},
    };
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the ffmpeg tool is not available";
    fixture::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File("stream.es");
        ASSERT_TRUE(fixture::Run(std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=") + c.rate +
                                 " -frames:v 2 -pix_fmt yuv420p -c:v " + c.encoder + " -f " + c.format + " '" + path +
                                 "'"));
        const std::vector<uint8_t> bytes = fixture::ReadFile(path);
        VQFrameRate rate;
        ASSERT_TRUE(VQDeclaredFrameRate(c.codec, bytes.data(), static_cast<int32_t>(bytes.size()), &rate))
            << c.encoder << " " << c.rate;
        EXPECT_EQ(rate.numerator, c.numerator) << c.encoder << " " << c.rate;
        EXPECT_EQ(rate.denominator, c.denominator) << c.encoder << " " << c.rate;
    }
    // A P slice alone, and a sequence header with a reserved rate code.
    const uint8_t slice[] = {0, 0, 0, 1, 0x41, 0x9A, 0x20, 0x10};
    const uint8_t reserved[] = {0, 0, 1, 0xB3, 0x04, 0x00, 0x30, 0x1C, 0, 0, 0, 0};
    VQFrameRate rate;
    EXPECT_FALSE(VQDeclaredFrameRate(kVQCodecH264, slice, sizeof slice, &rate));
    EXPECT_FALSE(VQDeclaredFrameRate(kVQCodecMPG2, reserved, sizeof reserved, &rate));
}

} // namespace
