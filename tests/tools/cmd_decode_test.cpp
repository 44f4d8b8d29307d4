// `vqtool decode --md5` on VQG files made from FFmpeg's elementary streams
// gives exactly the checksums of `ffmpeg -f framemd5` on the same streams,
// and on files of every pixel format and bit depth those of its
// `-pix_fmt yuv420p`; --audio gives the bytes of the engine's G.711
// expansion, 5.1 sound as ffmpeg's `-ac 2` mixes it and Opus, Vorbis and
// FLAC in Matroska and MP4 as ffmpeg decodes them.
#include "codec/ffmpeg_tool.h"
#include "vqtool_run.h"

#include "foundation/codec_id.h"
#include "source/vqg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

// Encodes a test picture with the ffmpeg tool once per codec, splits the elementary stream into
// frames, wraps them in a VQG file and compares the checksums vqtool prints with those taken from
// the stream itself. Each StreamCase row carries what differs between codecs, so the test body has
// no codec branches. writeVqg builds the container and md5Column picks the checksums out of the
// tool's lines. A second test pins the exit statuses for a missing argument and a missing file.
const std::string kVqtool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";

// One codec under test: codec goes into the VQG format, id selects how SplitFrames cuts the
// stream, and demuxer tells FrameMd5s how to read it.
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
    // The format is filled in on the template packet before the first put.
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
        // The packet is written out before the next put; after a failed put, ok is false and
        // nothing is written.
        const VQBuffer& bytes = writer.videoPacket.bytes;
        ok = ok && std::fwrite(bytes.data, 1, static_cast<size_t>(bytes.len), file) ==
                       static_cast<size_t>(bytes.len);
    }
    // fclose comes first in the condition so that the file is closed even after a failed write; it
    // also reports errors from flushing buffered data.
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
        // Each pass overwrites field, so the last word read remains: column 3 of "0 96 64 abc"
        // gives "abc".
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
    // Comparing whole vectors checks the number and order of pictures too. Timestamps stay out of
    // it, because the tags in this file count in decode order.
    EXPECT_EQ(md5Column(output, 3), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, VqtoolDecode, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VqtoolDecodeErrors, UsageAndMissingFile)
{
    EXPECT_EQ(WEXITSTATUS(std::system(("'" + kVqtool + "' decode 2>/dev/null").c_str())), 2);
    EXPECT_EQ(WEXITSTATUS(std::system(("'" + kVqtool + "' decode /nonexistent.vqg 2>/dev/null").c_str())), 1);
}



// The value after "key: " in vqtool's output.
std::string valueOf(const std::string& output, const std::string& key)
{
    const size_t at = output.find(key + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + key.size() + 2;
    return output.substr(start, output.find('\n', start) - start);
}

std::string md5Of(const std::string& command)
{
    return fixture::Capture(command + " | md5sum").substr(0, 32);
}

// One tone on six channels at different levels, the LFE included.
const std::string kSurround =
    "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
    "-af 'pan=5.1(side)|FL=c0|FR=0.2*c0|FC=0.6*c0|LFE=0.4*c0|SL=0.8*c0|SR=0.3*c0' ";

struct SoundCase {
    const char* file;
    const char* encode;
    const char* input; // ffmpeg's input options for the expected samples
};

const SoundCase kSoundCases[] = {
    {"ac3.mkv", "-c:a ac3", ""},
    // The edit list cuts the AAC priming samples, as ffmpeg does.
    {"aac.mp4", "-c:a aac", ""},
    // MP4's 'ac-3' and 'ec-3' sample entries.
    {"ac3.mp4", "-c:a ac3", ""},
    {"eac3.mp4", "-c:a eac3", ""},
    // Linear PCM on six channels, in each container that carries it.
    {"pcm.mov", "-c:a pcm_s16le", ""},
    {"pcm24.mov", "-c:a pcm_s24be", ""},
    {"pcm.avi", "-c:a pcm_s16le", ""},
    {"pcm.mkv", "-c:a pcm_s16le", ""},
};

TEST(VqtoolDecodeSound, FiveOneIsDownMixedAsFFmpegDoes)
{
    fixture::TempDir dir;
    for (const SoundCase& c : kSoundCases) {
        const std::string path = dir.File(c.file);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y " + kSurround + c.encode + " '" + path + "'"));
        const std::string expected = md5Of("ffmpeg -v error " + std::string(c.input) + "-i '" +
                                           path + "' -map 0:a:0 -ac 2 -f s16le -");
        const auto run = vqtooltest::runTool("decode '" + path + "' --audio", 60);
        EXPECT_EQ(run.status, 0) << c.file << run.out;
        EXPECT_EQ(valueOf(run.out, "audio_md5"), expected) << c.file;
    }
}

// Sound in Matroska and MP4 gives ffmpeg's default decode (5.1 its -ac 2
// mix). Opus: the decoder drops the pre-skip of the OpusHead (in MP4 made
// from the 'dOps' box, the edit list's media time not cutting it twice) and
// the last Matroska block's DiscardPadding cuts the encoder's padding, so
// the samples are the second of sound the encoder was given. The copies
// into MP4 keep the pre-skip without an edit list.
TEST(VqtoolDecodeSound, MatroskaAndMp4SoundAsFFmpegDecodesIt)
{
    fixture::TempDir dir;
    const std::string kMono = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
    const std::string kOpusSurround =
        kMono + "-af 'pan=5.1|FL=c0|FR=0.2*c0|FC=0.6*c0|LFE=0.4*c0|BL=0.8*c0|BR=0.3*c0' ";
    const struct {
        const char* file;
        std::string encode;
        const char* copy; // the file the stream is copied into too, or null
        bool mix;         // compared with ffmpeg's -ac 2
    } cases[] = {
        {"opus.mkv", kMono + "-c:a libopus", "opus_copy.mp4", false},
        {"opus_stereo.mkv", kMono + "-c:a libopus -ac 2 -b:a 96k", nullptr, false},
        {"opus_51.mkv", kOpusSurround + "-c:a libopus -mapping_family 1", "opus_51_copy.mp4", true},
        {"opus.mp4", kMono + "-c:a libopus", nullptr, false},
        {"opus_51.mp4", kOpusSurround + "-c:a libopus -mapping_family 1", nullptr, true},
        {"vorbis.mkv", kMono + "-c:a libvorbis", nullptr, false},
        {"flac.mkv", kMono + "-c:a flac", nullptr, false},
    };
    for (const auto& c : cases) {
        const std::string made = dir.File(c.file);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y " + c.encode + " '" + made + "'")) << c.file;
        std::vector<std::string> paths = {made};
        if (c.copy) {
            paths.push_back(dir.File(c.copy));
            ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -i '" + made + "' -c copy '" + paths.back() + "'"));
        }
        for (const std::string& path : paths) {
            SCOPED_TRACE(path);
            const std::string expected =
                md5Of("ffmpeg -v error -i '" + path + "' -map 0:a:0 " + (c.mix ? "-ac 2 " : "") + "-f s16le -");
            const auto run = vqtooltest::runTool("decode '" + path + "' --audio", 60);
            EXPECT_EQ(run.status, 0) << run.out;
            EXPECT_EQ(valueOf(run.out, "audio_md5"), expected);
        }
    }
}

// The md5 column (the fourth) of `vqtool decode --md5`.
std::vector<std::string> decodedMd5s(const std::string& output)
{
    std::vector<std::string> md5s;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string timestamp, width, height, md5;
        if (fields >> timestamp >> width >> height >> md5)
            md5s.push_back(md5);
    }
    return md5s;
}

struct PictureCase {
    const char* file;
    const char* encode;
};

// Pixel formats the decoders give besides 8-bit 4:2:0, in the containers
// cameras and broadcasters write them in.
const PictureCase kPictureCases[] = {
    {"mjpeg422.avi", "-c:v mjpeg -pix_fmt yuvj422p"},
    {"mjpeg444.avi", "-c:v mjpeg -pix_fmt yuvj444p"},
    {"h264_10bit.mp4", "-c:v libx264 -pix_fmt yuv420p10le -bf 2 -g 6"},
    {"h264_422_10bit.mkv", "-c:v libx264 -pix_fmt yuv422p10le"},
    {"h264_444_10bit.mkv", "-c:v libx264 -pix_fmt yuv444p10le"},
    {"h264_444.mkv", "-c:v libx264 -pix_fmt yuv444p"},
    {"h264_gray.mkv", "-c:v libx264 -pix_fmt gray"},
    {"h264_gray10.mkv", "-c:v libx264 -pix_fmt gray10le"},
    {"h264_gbrp.mkv", "-c:v libx264rgb -pix_fmt gbrp"},
    {"hevc_10bit.mp4", "-c:v libx265 -pix_fmt yuv420p10le -bf 2 -g 6 -x265-params log-level=error"},
    {"hevc_10bit.mkv", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error"},
    // Open GOPs: each CRA picture has leading pictures.
    {"hevc_10bit.ts", "-c:v libx265 -pix_fmt yuv420p10le -bf 3 "
                      "-x265-params log-level=error:open-gop=1:keyint=5:min-keyint=5:scenecut=0"},
    {"hevc_422_10bit.mkv", "-c:v libx265 -pix_fmt yuv422p10le -x265-params log-level=error"},
    {"hevc_444_12bit.mp4", "-c:v libx265 -pix_fmt yuv444p12le -x265-params log-level=error"},
};

TEST(VqtoolDecodePictures, EveryFormatHashesAsFFmpegYuv420p)
{
    fixture::TempDir dir;
    for (const PictureCase& c : kPictureCases) {
        const std::string path = dir.File(c.file);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 "
                                 "-frames:v 12 " + std::string(c.encode) + " '" + path + "'"));
        const std::vector<std::string> expected = fixture::FrameMd5s(path);
        ASSERT_EQ(expected.size(), 12u) << c.file;
        const auto run = vqtooltest::runTool("decode '" + path + "' --md5", 60);
        EXPECT_EQ(run.status, 0) << c.file << run.out;
        EXPECT_EQ(decodedMd5s(run.out), expected) << c.file;
    }
}

// Writes a little-endian 32-bit value at the offset of a chunk's field.
bool patchChunk(std::vector<uint8_t>* file, const char* id, size_t field, uint32_t value)
{
    const auto at = std::search(file->begin(), file->end(), id, id + 4);
    const size_t offset = static_cast<size_t>(at - file->begin()) + 8 + field;
    if (at == file->end() || offset + 4 > file->size())
        return false;
    for (int i = 0; i < 4; ++i)
        (*file)[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    return true;
}

// An AVI of interlaced MJPEG as cameras write it: each frame two JPEG
// fields of half the height, the header naming the whole frame's height.
// FFmpeg weaves them as the 'MJPG' FourCC declares, bottom field first.
TEST(VqtoolDecodePictures, InterlacedMjpegIsWovenInTheDeclaredFieldOrder)
{
    fixture::TempDir dir;
    const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=96x64:rate=25 "
                               "-frames:v 4 -c:v mjpeg -pix_fmt yuvj422p -vf field=";
    ASSERT_TRUE(fixture::Run(source + "top '" + dir.File("top%d.jpg") + "'"));
    ASSERT_TRUE(fixture::Run(source + "bottom '" + dir.File("bottom%d.jpg") + "'"));
    for (int i = 1; i <= 4; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(fixture::Run("cat '" + dir.File("top" + n + ".jpg") + "' '" +
                                 dir.File("bottom" + n + ".jpg") + "' > '" +
                                 dir.File("frame" + n + ".jpg") + "'"));
    }
    const std::string fields = dir.File("fields.avi");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -framerate 25 -i '" + dir.File("frame%d.jpg") +
                             "' -c:v copy -vtag MJPG '" + fields + "'"));
    std::vector<uint8_t> avi = fixture::ReadFile(fields);
    // avih dwHeight, strh rcFrame bottom, strf biHeight.
    ASSERT_TRUE(patchChunk(&avi, "avih", 36, 64));
    ASSERT_TRUE(patchChunk(&avi, "strh", 52, 96 | (64u << 16)));
    ASSERT_TRUE(patchChunk(&avi, "strf", 8, 64));
    const std::string path = dir.File("interlaced.avi");
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(avi.data(), 1, avi.size(), out), avi.size());
    ASSERT_EQ(std::fclose(out), 0);

    const std::vector<std::string> expected = fixture::FrameMd5s(path);
    ASSERT_EQ(expected.size(), 4u);
    const auto run = vqtooltest::runTool("decode '" + path + "' --md5", 60);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(decodedMd5s(run.out), expected);
}

// Containers naming codecs the engine does and does not decode: MPEG-4
// under ffmpeg's own AVI tag, MS-MPEG-4 v2 and v3, MPEG-4 in Matroska (whose
// configuration start code is not mistaken for a raw AVS stream),
// MS-MPEG-4 in a Matroska Video For Windows track, VP8 and VP9 in Matroska,
// VP9 in MP4, H.265 under the 'HEVC' AVI tag of camera recorders and AV1
// in Matroska (its sequence header in the track's configuration), MP4 and
// AVI give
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
        {"vfw_v2.mkv", "-c:v msmpeg4v2", nullptr},
        {"vp8.mkv", "-c:v libvpx -g 5", nullptr},
        {"vp9.mkv", "-c:v libvpx-vp9 -g 5", nullptr},
        {"vp9.mp4", "-c:v libvpx-vp9 -g 5", nullptr},
        {"hevc.avi", "-c:v libx265 -x265-params log-level=error -vtag HEVC", nullptr},
        {"av1.mkv", "-c:v libaom-av1 -cpu-used 8 -g 5", nullptr},
        {"av1.mp4", "-c:v libaom-av1 -cpu-used 8 -g 5", nullptr},
        {"av1.avi", "-c:v libaom-av1 -cpu-used 8 -g 5", nullptr},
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
