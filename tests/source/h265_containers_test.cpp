// H.265 in every container the engine reads, made by libx265 with B frames
// and open GOPs: the splitters (MP4 'hvc1' and 'hev1', Matroska) and the
// transport stream's conversion to VQG hand out frames that decode to
// exactly ffmpeg's pictures, with IRAP pictures as the key frames.
#include "source/splitter_base.h"
#include "source/vqg_convert.h"

#include "container_fixture.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

// 180x100 is coded as 184x104: the conformance window gives the size back.
const char kH265Source[] =
    "-f lavfi -i testsrc=size=180x100:rate=25 -t 3 -c:v libx265 -pix_fmt yuv420p "
    "-x265-params keyint=24:min-keyint=24:bframes=3:b-adapt=0:b-pyramid=0:open-gop=1:"
    "scenecut=0:log-level=error ";

std::string h265Fixture(const std::string& name, const std::string& tail)
{
    return FfmpegFixture(name, std::string(kH265Source) + tail);
}

struct Opened {
    std::unique_ptr<VQPlayerSplitterBase> splitter;
    std::vector<DeliveredFrame> frames;
};

Opened openAndRead(const std::string& path)
{
    Opened o;
    o.splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    if (o.splitter)
        o.frames = ReadAllFrames(*o.splitter);
    return o;
}

void expectLikeFfmpeg(const Opened& o, const std::string& path)
{
    ASSERT_TRUE(o.splitter);
    const VQVideoFormat& v = o.splitter->mediaFormat.video;
    EXPECT_EQ(v.codec, kVQCodecH265);
    EXPECT_EQ(v.width, 180);
    EXPECT_EQ(v.height, 100);
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.front().type, kVQFrameKey);
    int keys = 0;
    int bidir = 0;
    for (const DeliveredFrame& f : o.frames) {
        keys += f.type == kVQFrameKey;
        bidir += f.type == kVQFrameBidir;
    }
    EXPECT_EQ(keys, FfprobeKeyFrameCount(path));
    EXPECT_GT(bidir, 0); // the non-reference B pictures may be left out
    const std::vector<std::string> expected = FfmpegFrameMd5(path);
    EXPECT_EQ(expected.size(), 75u);
    EXPECT_EQ(DecodedMd5s(o.frames, AV_CODEC_ID_HEVC), expected);
    EnginePictureMd5 engine(kVQCodecH265);
    ASSERT_TRUE(engine.ok());
    for (const DeliveredFrame& f : o.frames)
        engine.Decode(f.payload.data(), static_cast<int32_t>(f.payload.size()));
    engine.Drain();
    EXPECT_EQ(engine.md5s(), expected);
}

TEST(H265Containers, SplittersHandOutFramesThatDecodeToFfmpegsPictures)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string ts = h265Fixture("h265_src.ts", "-f mpegts");
    ASSERT_FALSE(ts.empty()) << "ffmpeg has no libx265";
    const struct {
        const char* name;
        std::string path;
    } cases[] = {
        {"hvc1", h265Fixture("h265_hvc1.mp4", "-tag:v hvc1 -f mp4")},
        {"hev1", h265Fixture("h265_hev1.mp4", "-tag:v hev1 -f mp4")},
        // Copied from the Annex B stream: the parameter sets stay in the
        // samples as well as in 'hvcC'.
        {"hev1 in-band", FfmpegFixture("h265_hev1_inband.mp4", "-i '" + ts + "' -c copy -tag:v hev1 -f mp4")},
        {"mkv", h265Fixture("h265.mkv", "-f matroska")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        expectLikeFfmpeg(openAndRead(c.path), c.path);
    }
}

TEST(H265Containers, TransportStreamConvertsToVqgThatDecodesToFfmpegsPictures)
{
    if (!HaveFfmpegTool())
        GTEST_SKIP() << "ffmpeg not installed";
    const std::string ts = h265Fixture("h265_src.ts", "-f mpegts");
    ASSERT_FALSE(ts.empty()) << "ffmpeg has no libx265";
    const std::string path = TempPath("h265.ts");
    WriteWholeFile(path, ReadWholeFile(ts));
    VQGConvertResult result;
    ASSERT_EQ(VQGConvertFile(path.c_str(), 1, &result), 1);
    const std::string vqg = path + ".vqg";
    Opened o = openAndRead(vqg);
    EXPECT_EQ(static_cast<int32_t>(o.frames.size()), result.packets);
    // The pictures are ffmpeg's; the key frames those of the stream.
    ASSERT_TRUE(o.splitter);
    const VQVideoFormat& v = o.splitter->mediaFormat.video;
    EXPECT_EQ(v.codec, kVQCodecH265);
    EXPECT_EQ(v.width, 180);
    EXPECT_EQ(v.height, 100);
    int keys = 0;
    for (const DeliveredFrame& f : o.frames)
        keys += f.type == kVQFrameKey;
    EXPECT_EQ(keys, FfprobeKeyFrameCount(ts));
    EXPECT_EQ(DecodedMd5s(o.frames, AV_CODEC_ID_HEVC), FfmpegFrameMd5(ts));
    // Presentation order: every picture's time, 40 ms apart.
    std::vector<int64_t> times;
    for (const DeliveredFrame& f : o.frames)
        times.push_back(f.timestamp);
    std::sort(times.begin(), times.end());
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], static_cast<int64_t>(i) * 40);
    std::remove(path.c_str());
    std::remove(vqg.c_str());
}

} // namespace
