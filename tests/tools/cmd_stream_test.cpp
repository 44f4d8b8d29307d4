// `vqtool stream` end to end: transport streams made with the ffmpeg tool
// (skipped without it, one of them two recordings concatenated) fed into both
// stream-player kinds; the event lines and summary of `vqtool play`'s contract.
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 30;

using ToolRun = vqtooltest::ToolLines;
using vqtooltest::presented;

ToolRun vqtool(const std::string& args)
{
    return vqtooltest::runToolLines(args);
}

bool hasLine(const ToolRun& run, const std::string& suffix)
{
    for (const std::string& l : run.lines)
        if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

class StreamTool : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            return;
        dir = (fs::temp_directory_path() / ("vqstream-" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        const std::string frames = " -frames:v " + std::to_string(kFrames);
        // H.264 with B frames (decoding order differs from presentation
        // order), and MPEG-2 video with MP2 sound.
        made = std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25" + frames +
                            " -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p -f mpegts '" + dir + "/h264.ts'")
                               .c_str()) == 0 &&
               std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi"
                            " -i sine=frequency=440:sample_rate=48000" + frames +
                            " -c:v mpeg2video -bf 2 -g 12 -c:a mp2 -shortest -f mpegts '" + dir + "/mpeg2.ts'")
                               .c_str()) == 0 &&
               makeProgramChange(dir + "/changed.ts");
    }
    // Two recordings concatenated: H.264, then MPEG-2 of another size on
    // other PIDs, half the frames each.
    static bool makeProgramChange(const std::string& path)
    {
        const std::string half = " -frames:v " + std::to_string(kFrames / 2);
        return std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25" + half +
                            " -c:v libx264 -bf 2 -g 6 -pix_fmt yuv420p -f mpegts '" + path + ".1'")
                               .c_str()) == 0 &&
               std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=25" + half +
                            " -c:v mpeg2video -bf 2 -g 6 -mpegts_pmt_start_pid 0x1100"
                            " -mpegts_start_pid 0x200 -f mpegts '" + path + ".2'")
                               .c_str()) == 0 &&
               std::system(("cat '" + path + ".1' '" + path + ".2' > '" + path + "'").c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    void SetUp() override
    {
        if (!made)
            GTEST_SKIP() << "the ffmpeg tool is not available";
    }
    std::string file() const { return dir + "/" + GetParam() + ".ts"; }

    static std::string dir;
    static bool made;
};
std::string StreamTool::dir;
bool StreamTool::made = false;

std::vector<long> everyPicture()
{
    std::vector<long> v;
    for (long i = 0; i < kFrames; ++i)
        v.push_back(i * 40);
    return v;
}

TEST_P(StreamTool, FileKindPresentsEveryPictureInOrder)
{
    ToolRun run = vqtool("stream '" + file() + "' --events");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(presented(run), everyPicture());
    EXPECT_TRUE(hasLine(run, " end"));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "presented: " + std::to_string(kFrames));
    EXPECT_EQ(run.lines.back(), "position_ms: " + std::to_string((kFrames - 1) * 40));
}

TEST_P(StreamTool, RealTimeKindPresentsInOrder)
{
    ToolRun run = vqtool("stream '" + file() + "' --kind realtime --events");
    ASSERT_EQ(run.status, 0);
    const std::vector<long> shown = presented(run);
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1], shown[i]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamTool, ::testing::Values("h264", "mpeg2", "changed"));

TEST(StreamToolUsage, ErrorsAndUsage)
{
    EXPECT_EQ(vqtool("stream").status, 2);
    EXPECT_EQ(vqtool("stream x.ts --kind reverse").status, 2);
    EXPECT_EQ(vqtool("stream /nonexistent/x.ts").status, 1);
    const std::string empty = (fs::temp_directory_path() / ("vqstream-empty-" + std::to_string(::getpid()) + ".ts")).string();
    std::FILE* f = std::fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(vqtool("stream '" + empty + "'").status, 1); // no frame in it
    fs::remove(empty);
}

} // namespace

namespace {

// The program's sound reaches the sound sink. AAC is described only after
// the player opened (the description comes with the sound then), MP2 before
// it; either plays from the first picture on, but for what the multiplex
// sent before the first picture.
TEST(StreamToolSound, PlaysTheProgramsSound)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::string dir = (fs::temp_directory_path() / ("vqstream-sound-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    struct Case {
        const char* codec;
        uintmax_t least; // bytes of the three seconds of 16-bit mono at 48 kHz
    };
    // The reader starts at the first key frame whose description is known:
    // the sound the multiplex sent ahead of it (up to 0.8 s here) is not played.
    for (const Case& c : {Case{"mp2", 22 * 48000 * 2 / 10}, Case{"aac", 22 * 48000 * 2 / 10}}) {
        const std::string ts = dir + "/" + c.codec + ".ts";
        const std::string wav = dir + "/" + c.codec + ".wav";
        ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi"
                               " -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -g 12 -pix_fmt yuv420p"
                               " -c:a " + std::string(c.codec) + " -f mpegts '" + ts + "'").c_str()), 0);
        const ToolRun run = vqtool("stream '" + ts + "' --audio wav:" + wav);
        ASSERT_EQ(run.status, 0) << c.codec;
        std::error_code error;
        const auto size = fs::file_size(wav, error);
        ASSERT_FALSE(error) << c.codec;
        EXPECT_GT(size, c.least) << c.codec;
        EXPECT_EQ(vqtool("stream '" + ts + "' --audio wav:" + wav).status, 1) << c.codec; // exists
    }
    EXPECT_EQ(vqtool("stream '" + dir + "/mp2.ts' --audio bogus").status, 2);
    fs::remove_all(dir);
}

// A stream of sound alone (AC-3, no video) is fed at the pace of its times
// and played as ffmpeg decodes it, up to the last block the sink had not
// yet taken when the stream ended.
TEST(StreamToolSound, PlaysSoundWithoutPictures)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::string dir = (fs::temp_directory_path() / ("vqstream-alone-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    const std::string ts = dir + "/sound.ts";
    const std::string wav = dir + "/sound.wav";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 2 -c:a ac3"
                           " -ac 1 -f mpegts '" + ts + "'").c_str()), 0);
    ASSERT_EQ(vqtool("stream '" + ts + "' --audio wav:" + wav).status, 0);
    ASSERT_EQ(std::system(("ffmpeg -v error -i '" + ts + "' -map 0:a:0 -f s16le '" + dir + "/ffmpeg.raw' && "
                           "ffmpeg -v error -i '" + wav + "' -f s16le '" + dir + "/played.raw'").c_str()), 0);
    const auto expected = vqtooltest::runShell("cat '" + dir + "/ffmpeg.raw'").out;
    const auto played = vqtooltest::runShell("cat '" + dir + "/played.raw'").out;
    EXPECT_GT(played.size(), expected.size() * 9 / 10);
    EXPECT_EQ(expected.compare(0, played.size(), played), 0);
    fs::remove_all(dir);
}

} // namespace
