// `vqtool play` end to end on the demo clip: the event lines and summary of
// its contract, and trick play through the public player API.
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ToolRun = vqtooltest::ToolLines;
using vqtooltest::presented;

// Each case runs vqtool as a separate process on one generated clip and judges it by its exit
// status and standard output, with the `present` event lines reduced to a list of timestamps. The
// clip is written once for the suite and the cases only read it, so their order does not matter.
// Expected lists come from frames(): 3 s at 40 ms a picture is 75 pictures, 0 to 2960.
ToolRun vqtool(const std::string& args)
{
    return vqtooltest::runToolLines(args);
}

// Both ends are included. The loop stops only when t equals to, so the two must lie a whole number
// of 40 ms steps apart. frames(1200, 0) gives 31 values.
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
    static void SetUpTestSuite()
    {
        // The process id keeps test processes that run at the same time from writing or removing
        // each other's clip.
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
    // The first step presents picture 0, so three steps reach 80. Two steps back show 40 and 0,
    // and the third adds an end event but no picture.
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
    // 1010 lies between the pictures at 1000 and 1040, so the seek shows 1040, and the last step
    // back passes the target.
    EXPECT_EQ(presented(run), (std::vector<long>{1040, 1080, 1040, 1000}));
}

TEST_F(PlayTool, ReverseToTheStartThenEnds)
{
    ToolRun run = vqtool("play " + clip + " --events --script 'seek 1200; rfast 4; waitend' --max-ms 20000");
    ASSERT_EQ(run.status, 0);
    // At speed 4 every picture is still presented, none skipped.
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
    // How far 200 ms of reverse gets depends on timing, so the turn is found in the output. For
    // 2000, 1960, 1920, 1960 it is index 3, the first picture going up.
    while (turn < shown.size() && shown[turn] < shown[turn - 1])
        ++turn;
    // Fails when the pictures only go down, that is when play did not resume forwards.
    ASSERT_LT(turn, shown.size());
    EXPECT_EQ(std::vector<long>(shown.begin(), shown.begin() + turn), frames(2000, shown[turn - 1]));
    EXPECT_EQ(std::vector<long>(shown.begin() + turn, shown.end()), frames(shown[turn - 1] + 40, 2960));
}

TEST_F(PlayTool, UsageErrorsExitWithTwo)
{
    EXPECT_EQ(vqtool("play").status, 2);
    EXPECT_EQ(vqtool("play " + clip + " --script 'jump 3'").status, 2);
    // A missing input is a failure of the run, not of its usage, hence status 1.
    EXPECT_EQ(vqtool("play /nonexistent/x.vqg").status, 1);
}

} // namespace
