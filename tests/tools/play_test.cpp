// `vqtool play` end to end on the demo clip: the event lines and summary of
// its contract, and trick play through the public player API; 5.1 sound is
// played down-mixed.
#include "codec/ffmpeg_tool.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ToolRun = vqtooltest::ToolLines;
using vqtooltest::presented;

ToolRun vqtool(const std::string& args)
{
    return vqtooltest::runToolLines(args);
}

// Both ends are included, so frames(0, 2960) gives 75 entries and equal ends give one. The loop
// stops only on reaching `to` exactly: the distance must be a multiple of 40 or it never ends.
std::vector<long> frames(long from, long to) // timestamps, 40 ms apart, either direction
{
    std::vector<long> v;
    for (long t = from;; t += (to >= from ? 40 : -40)) {
        v.push_back(t);
        if (t == to)
            break;
    }
    return v;
}

class PlayTool : public ::testing::Test {
protected:
    // The clip is made once and shared by the tests of this suite, which only read it. The process
    // id in its name keeps test processes running at the same time from overwriting or removing
    // each other's file.
    static void SetUpTestSuite()
    {
        clip = (fs::temp_directory_path() / ("vqplay-demo-" + std::to_string(::getpid()) + ".vqg")).string();
        ToolRun made = vqtool("demo " + clip + " --seconds 3 --size 320x180");
        ASSERT_EQ(made.status, 0);
    }
    static void TearDownTestSuite() { fs::remove(clip); }
    static std::string clip;
};
std::string PlayTool::clip;

TEST_F(PlayTool, PlaysToTheEndWithTheContractLines)
{
    ToolRun run = vqtool("play " + clip + " --events");
    ASSERT_EQ(run.status, 0);
    // Three seconds at 40 ms a picture are 75 pictures, the last one starting at 74 * 40 = 2960.
    EXPECT_EQ(presented(run), frames(0, 2960));
    ASSERT_GE(run.lines.size(), 3u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "presented: 75");
    EXPECT_EQ(run.lines.back(), "position_ms: 2960");
    bool sawEnd = false, sawPlay = false;
    for (const std::string& l : run.lines) {
        sawEnd |= l.find(" end") != std::string::npos;
        sawPlay |= l.find(" state 0 2 0 1") != std::string::npos;
    }
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(sawPlay);
}

TEST_F(PlayTool, StepsBothWaysIncludingTheStart)
{
    ToolRun run = vqtool("play " + clip + " --events --script 'step; step; step; stepback; stepback; stepback'");
    ASSERT_EQ(run.status, 0);
    // Six commands but five pictures: the last stepback has nothing before 0 to show and gives an
    // end event instead.
    EXPECT_EQ(presented(run), (std::vector<long>{0, 40, 80, 40, 0}));
    int ends = 0;
    for (const std::string& l : run.lines)
        ends += l.find(" end") != std::string::npos;
    EXPECT_EQ(ends, 1); // the third step back is at the first picture
}

TEST_F(PlayTool, SeekLandsOnTheFirstPictureAtOrAfterTheTarget)
{
    ToolRun run = vqtool("play " + clip + " --events --script 'seek 1010; step; stepback; stepback'");
    ASSERT_EQ(run.status, 0);
    // 1010 falls between the pictures at 1000 and 1040, so the seek shows 1040. The second
    // stepback must still reach 1000, which lies before the seek target.
    EXPECT_EQ(presented(run), (std::vector<long>{1040, 1080, 1040, 1000}));
}

TEST_F(PlayTool, ReverseToTheStartThenEnds)
{
    ToolRun run = vqtool("play " + clip + " --events --script 'seek 1200; rfast 4; waitend' --max-ms 20000");
    ASSERT_EQ(run.status, 0);
    // Fast reverse may not skip pictures: all 31 from 1200 down to 0 are expected.
    EXPECT_EQ(presented(run), frames(1200, 0));
    EXPECT_EQ(run.lines.back(), "position_ms: 0");
}

TEST_F(PlayTool, PlayAfterReverseContinuesFromThePictureOnScreen)
{
    ToolRun run = vqtool("play " + clip + " --events --script 'seek 2000; reverse; wait 200; pause; play; waitend' --max-ms 20000");
    ASSERT_EQ(run.status, 0);
    const std::vector<long> shown = presented(run);
    ASSERT_GE(shown.size(), 3u);
    // Down from 2000, then up again from the picture after the lowest one.
    size_t turn = 1;
    // Stops at the first picture that is not earlier than the one before it: 2000, 1960, 1920,
    // 1960 gives turn = 3. How far reverse gets in the wait depends on timing, so the turning
    // point is read from the output.
    while (turn < shown.size() && shown[turn] < shown[turn - 1])
        ++turn;
    ASSERT_LT(turn, shown.size());
    EXPECT_EQ(std::vector<long>(shown.begin(), shown.begin() + turn), frames(2000, shown[turn - 1]));
    // The picture on screen at the turn is not presented again: after 1920 the next one is 1960.
    EXPECT_EQ(std::vector<long>(shown.begin() + turn, shown.end()), frames(shown[turn - 1] + 40, 2960));
}

TEST_F(PlayTool, UsageErrorsExitWithTwo)
{
    EXPECT_EQ(vqtool("play").status, 2);
    EXPECT_EQ(vqtool("play " + clip + " --script 'jump 3'").status, 2);
    // A well-formed command whose file cannot be opened exits with 1, apart from the 2 of a usage
    // error.
    EXPECT_EQ(vqtool("play /nonexistent/x.vqg").status, 1);
}

std::string md5Of(const std::string& command)
{
    // md5sum prints 32 hex digits and then the input's name; only the digits are kept.
    return fixture::Capture(command + " | md5sum").substr(0, 32);
}

// A player of a file with 5.1 sound writes it down-mixed to stereo.
TEST(VqtoolPlaySound, FiveOneIsPlayedDownMixed)
{
    fixture::TempDir dir;
    const std::string movie = dir.File("movie.mkv");
    // Each channel gets a gain of its own, so swapped channels or wrong mixing weights change the
    // samples.
    ASSERT_TRUE(fixture::Run(
        "ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 "
        "-af 'pan=5.1(side)|FL=c0|FR=0.2*c0|FC=0.6*c0|LFE=0.4*c0|SL=0.8*c0|SR=0.3*c0' "
        "-map 0:v -map 1:a -t 1 -c:v libx264 -pix_fmt yuv420p -c:a ac3 '" + movie + "'"));
    const std::string wav = dir.File("sound.wav");
    const auto run = vqtooltest::runTool("play '" + movie + "' --audio wav:'" + wav + "'", 60);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(fixture::Capture("ffprobe -v error -show_entries stream=channels -of csv=p=0 '" +
                               wav + "'"),
              "2\n");
    const std::vector<uint8_t> played = fixture::ReadFile(wav);
    // More than the 44 header bytes and half a second of 16-bit stereo at 48 kHz, 96000 bytes, so
    // that the comparison below cannot pass on next to no sound.
    ASSERT_GT(played.size(), 44u + 48000u * 4u / 2u);
    const std::string prefix = std::to_string(played.size() - 44);
    // tail counts from one, so +45 skips the 44 header bytes. ffmpeg's output is cut to the played
    // length, which lets the player write less than the whole sound.
    EXPECT_EQ(md5Of("tail -c +45 '" + wav + "'"),
              md5Of("ffmpeg -v error -i '" + movie + "' -map 0:a:0 -ac 2 -f s16le - | head -c " +
                    prefix));
}

} // namespace
