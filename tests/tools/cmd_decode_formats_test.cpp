// What cameras and broadcasters send beyond 8-bit 4:2:0 and stereo, made
// with ffmpeg: `vqtool decode` hashes 5.1 sound as ffmpeg's `-ac 2` and the
// pictures of every pixel format and bit depth as its `-pix_fmt yuv420p`;
// `vqtool play` writes the down-mixed sound.
#include "codec/ffmpeg_tool.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

using vqtooltest::runTool;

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
    // The engine plays an MP4's AAC priming samples: ffmpeg is told to keep them.
    {"aac.mp4", "-c:a aac", "-ignore_editlist 1 "},
};

TEST(VqtoolDecodeSound, FiveOneIsDownMixedAsFFmpegDoes)
{
    fixture::TempDir dir;
    for (const SoundCase& c : kSoundCases) {
        const std::string path = dir.File(c.file);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -y " + kSurround + c.encode + " '" + path + "'"));
        const std::string expected = md5Of("ffmpeg -v error " + std::string(c.input) + "-i '" +
                                           path + "' -map 0:a:0 -ac 2 -f s16le -");
        const auto run = runTool("decode '" + path + "' --audio", 60);
        EXPECT_EQ(run.status, 0) << c.file << run.out;
        EXPECT_EQ(valueOf(run.out, "audio_md5"), expected) << c.file;
    }
}

// A player of a file with 5.1 sound writes it down-mixed to stereo.
TEST(VqtoolPlaySound, FiveOneIsPlayedDownMixed)
{
    fixture::TempDir dir;
    const std::string movie = dir.File("movie.mkv");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 " +
                             kSurround + "-map 0:v -map 1:a -t 1 -c:v libx264 -pix_fmt yuv420p "
                             "-c:a ac3 '" + movie + "'"));
    const std::string wav = dir.File("sound.wav");
    const auto run = runTool("play '" + movie + "' --audio wav:'" + wav + "'", 60);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(fixture::Capture("ffprobe -v error -show_entries stream=channels -of csv=p=0 '" +
                               wav + "'"),
              "2\n");
    const std::vector<uint8_t> played = fixture::ReadFile(wav);
    ASSERT_GT(played.size(), 44u + 48000u * 4u / 2u);
    const std::string prefix = std::to_string(played.size() - 44);
    EXPECT_EQ(md5Of("tail -c +45 '" + wav + "'"),
              md5Of("ffmpeg -v error -i '" + movie + "' -map 0:a:0 -ac 2 -f s16le - | head -c " +
                    prefix));
}

// The md5 column (the fourth) of `vqtool decode --md5`.
std::vector<std::string> md5Column(const std::string& output)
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
        const auto run = runTool("decode '" + path + "' --md5", 60);
        EXPECT_EQ(run.status, 0) << c.file << run.out;
        EXPECT_EQ(md5Column(run.out), expected) << c.file;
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
    const auto run = runTool("decode '" + path + "' --md5", 60);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(md5Column(run.out), expected);
}

} // namespace
