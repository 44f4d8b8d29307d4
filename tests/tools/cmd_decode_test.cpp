// `vqtool decode --md5` on VQG files made from FFmpeg's elementary streams
// gives exactly the checksums of `ffmpeg -f framemd5` on the same streams;
// --audio gives the bytes of the engine's G.711 expansion.
#include "codec/ffmpeg_tool.h"

#include "foundation/codec_id.h"
#include "source/vqg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace {

const std::string kVqtool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";

struct StreamCase {
    const char* name;
    uint32_t codec;
    AVCodecID id;
    const char* encode;
    const char* elementary;
    const char* demuxer;
};

const StreamCase kStreams[] = {
    {"h264", kVQCodecH264, AV_CODEC_ID_H264,
     "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -f h264", "", "h264"},
    {"mpeg2", kVQCodecMPG2, AV_CODEC_ID_MPEG2VIDEO, "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video",
     "", "mpegvideo"},
    {"mpeg4", kVQCodecMPG4, AV_CODEC_ID_MPEG4, "-c:v mpeg4 -bf 2 -g 12 -f m4v", "", "m4v"},
    {"mjpeg", kVQCodecMJPG, AV_CODEC_ID_MJPEG, "-c:v mjpeg -pix_fmt yuvj420p -f mjpeg", "", "mjpeg"},
};

// Wraps frames into a VQG file; decode-order tags as timestamps (40 ms apart).
bool writeVqg(const std::string& path, const StreamCase& c,
              const std::vector<std::vector<uint8_t>>& frames, const std::vector<int32_t>& types)
{
    VQGWriter writer;
    VQMediaFormat& format = writer.templatePacket.mediaFormat;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = c.codec;
    format.video.width = 96;
    format.video.height = 64;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = true;
    for (size_t i = 0; i < frames.size() && ok; ++i) {
        ok = VQGWriterPut(&writer, frames[i].data(), static_cast<int32_t>(frames[i].size()),
                          types[i], static_cast<int64_t>(i) * 40) == 1;
        const VQBuffer& bytes = writer.videoPacket.bytes;
        ok = ok && std::fwrite(bytes.data, 1, static_cast<size_t>(bytes.len), file) ==
                       static_cast<size_t>(bytes.len);
    }
    return std::fclose(file) == 0 && ok;
}

std::vector<std::string> md5Column(const std::string& output, size_t column)
{
    std::vector<std::string> md5s;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field;
        for (size_t i = 0; i <= column && fields >> field; ++i) {
        }
        md5s.push_back(field);
    }
    return md5s;
}

class VqtoolDecode : public ::testing::TestWithParam<StreamCase> {
protected:
    void SetUp() override { LoadCodecLibraries(); }
};

TEST_P(VqtoolDecode, Md5sMatchFFmpeg)
{
    const StreamCase& c = GetParam();
    fixture::TempDir dir;
    const std::string stream = dir.File(std::string(c.name) + ".es");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 "
                             "-frames:v 30 " + std::string(c.encode) + " '" + stream + "'"));
    std::vector<int32_t> types;
    const auto frames = fixture::SplitFrames(fixture::ReadFile(stream), c.id, &types);
    ASSERT_GT(frames.size(), 20u);
    ASSERT_EQ(types[0], 16);
    const std::string vqg = dir.File(std::string(c.name) + ".vqg");
    ASSERT_TRUE(writeVqg(vqg, c, frames, types));

    const std::vector<std::string> expected = fixture::FrameMd5s(stream, c.demuxer);
    const std::string output = fixture::Capture("'" + kVqtool + "' decode '" + vqg + "' --md5");
    EXPECT_EQ(md5Column(output, 3), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VqtoolDecode, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VqtoolDecodeErrors, UsageAndMissingFile)
{
    EXPECT_EQ(WEXITSTATUS(std::system(("'" + kVqtool + "' decode 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system(("'" + kVqtool + "' decode /nonexistent.vqg 2>/dev/null").c_str())), 1);
}

// Containers naming codecs the engine does and does not decode: MPEG-4
// under ffmpeg's own AVI tag, MS-MPEG-4 v2 and v3, MPEG-4 in Matroska (whose
// configuration start code is not mistaken for a raw AVS stream) and
// MS-MPEG-4 in a Matroska Video For Windows track give
// ffmpeg's pictures; FFV1, which no decoder takes, is refused naming it.
TEST(VqtoolDecodeContainers, CodecsNamedByContainers)
{
    LoadCodecLibraries();
    fixture::TempDir dir;
    const struct {
        const char* name;
        const char* encode;
        const char* refusal; // null when the pictures are ffmpeg's
    } cases[] = {
        {"fmp4.avi", "-c:v mpeg4", nullptr},
        {"mp42.avi", "-c:v msmpeg4v2", nullptr},
        {"div3.avi", "-c:v msmpeg4", nullptr},
        {"asp.mkv", "-c:v mpeg4 -bf 2", nullptr},
        {"vfw.mkv", "-c:v msmpeg4", nullptr},
        {"ffv1.avi", "-c:v ffv1", "no decoder for FFV1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 "
                                 "-frames:v 20 -pix_fmt yuv420p " + std::string(c.encode) + " '" + path + "'"));
        const std::string output =
            fixture::Capture("'" + kVqtool + "' decode '" + path + "' --md5 2>&1");
        if (c.refusal) {
            EXPECT_NE(output.find(c.refusal), std::string::npos) << output;
            continue;
        }
        const std::string expected = fixture::Capture(
            "ffmpeg -v error -i '" + path + "' -map 0:v -pix_fmt yuv420p -f framemd5 - | "
            "grep -v '^#' | awk -F, '{print $6}' | tr -d ' '");
        std::string got;
        for (const std::string& md5 : md5Column(output, 3))
            got += md5 + "\n";
        EXPECT_EQ(got, expected);
        EXPECT_GE(std::count(got.begin(), got.end(), '\n'), 20);
    }
}

} // namespace
