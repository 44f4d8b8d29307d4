// H.265 made by libx265 (B frames, open GOPs whose CRA pictures have leading
// pictures) through the whole engine: `vqtool decode --md5` gives ffmpeg's
// pictures and `vqtool play` passes the trick-play scripts the H.264 demo
// clip passes, in Matroska, MP4 and a transport stream converted to VQG.
#include "codec/ffmpeg_tool.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using ToolRun = vqtooltest::ToolLines;
using vqtooltest::presented;

const char kEncode[] =
    "-f lavfi -i testsrc=size=176x144:rate=25 -t 3 -c:v libx265 -pix_fmt yuv420p "
    "-x265-params keyint=24:min-keyint=24:bframes=3:b-adapt=0:b-pyramid=0:open-gop=1:"
    "scenecut=0:log-level=error";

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

struct Clip {
    const char* name;
    const char* made; // ffmpeg output options; "" for the VQG converted from the TS
    long first;       // the first picture's time
};

const Clip kClips[] = {
    {"h265.mkv", "-f matroska", 0},
    {"h265.mp4", "-tag:v hvc1 -f mp4", 0},
    {"h265.ts.vqg", "", 0},
};

void PrintTo(const Clip& clip, std::ostream* out)
{
    *out << clip.name;
}

class PlayH265 : public ::testing::TestWithParam<Clip> {
protected:
    static void SetUpTestSuite()
    {
        dir = (fs::temp_directory_path() / ("vqplay-h265-" + std::to_string(::getpid()))).string();
        fs::create_directories(dir);
        const std::string encode = std::string("ffmpeg -v error -y ") + kEncode + " ";
        ASSERT_TRUE(fixture::Run(encode + "-f mpegts '" + dir + "/h265.ts'")) << "ffmpeg has no libx265";
        for (const Clip& c : kClips) {
            if (*c.made) {
                ASSERT_TRUE(fixture::Run(encode + c.made + " '" + dir + "/" + c.name + "'"));
            }
        }
        ASSERT_EQ(vqtooltest::runToolLines("convert '" + dir + "/h265.ts'").status, 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    std::string clip() const { return "'" + dir + "/" + GetParam().name + "'"; }
    ToolRun play(const std::string& script) const
    {
        return vqtooltest::runToolLines("play " + clip() + " --events --script '" + script + "' --max-ms 20000", 60);
    }
    long first() const { return GetParam().first; }
    long last() const { return GetParam().first + 2960; }

    static std::string dir;
};
std::string PlayH265::dir;

TEST_P(PlayH265, DecodesToFfmpegsPictures)
{
    std::string source = dir + "/" + GetParam().name;
    if (source.size() > 4 && source.compare(source.size() - 4, 4, ".vqg") == 0)
        source.resize(source.size() - 4);
    const std::vector<std::string> expected = fixture::FrameMd5s(source);
    ASSERT_EQ(expected.size(), 75u);
    const std::string output = fixture::Capture(vqtooltest::toolCommand("decode " + clip() + " --md5", 60));
    std::vector<std::string> md5s;
    std::istringstream lines(output);
    std::string timestamp, width, height, md5;
    while (lines >> timestamp >> width >> height >> md5)
        md5s.push_back(md5);
    EXPECT_EQ(md5s, expected);
}

TEST_P(PlayH265, StepsBothWaysIncludingTheStart)
{
    ToolRun run = play("step; step; step; stepback; stepback; stepback");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(presented(run), (std::vector<long>{first(), first() + 40, first() + 80, first() + 40, first()}));
}

TEST_P(PlayH265, StepsAcrossAnOpenGopBothWays)
{
    // 960 is a CRA picture; 840 to 920 are its leading pictures, which refer
    // to the GOP before it.
    ToolRun back = play("seek 1000; stepback; stepback; stepback; stepback; stepback");
    ASSERT_EQ(back.status, 0);
    EXPECT_EQ(presented(back), frames(1000, 800));
    ToolRun forth = play("seek 1200; step; step; stepback; stepback; stepback");
    ASSERT_EQ(forth.status, 0);
    EXPECT_EQ(presented(forth), (std::vector<long>{1200, 1240, 1280, 1240, 1200, 1160}));
}

TEST_P(PlayH265, ReverseToTheStartThenEnds)
{
    ToolRun run = play("seek 1200; rfast 4; waitend");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(presented(run), frames(1200, first()));
    EXPECT_EQ(run.lines.back(), "position_ms: " + std::to_string(first()));
    // Slowly, from a seek that lands after its target, back over a CRA.
    ToolRun slow = play("seek 1100; rslow 2; waitend");
    ASSERT_EQ(slow.status, 0);
    EXPECT_EQ(presented(slow), frames(1120, first()));
}

TEST_P(PlayH265, FastAndSlowShowEveryPictureToTheEnd)
{
    ToolRun fast = play("seek 800; fast 4; waitend");
    ASSERT_EQ(fast.status, 0);
    EXPECT_EQ(presented(fast), frames(800, last()));
    ToolRun slow = play("seek 2400; slow 2; waitend");
    ASSERT_EQ(slow.status, 0);
    EXPECT_EQ(presented(slow), frames(2400, last()));
}

TEST_P(PlayH265, PlaysOnAfterASeekThatDecodedToTheEnd)
{
    // Sixteen frame threads hold back more pictures than follow 2400: the
    // seek reads to the end and drains, and playing on must show the rest
    // rather than start again from the beginning.
    ::setenv("VQ_DECODER_THREADS", "16", 1);
    ToolRun run = play("seek 2400; slow 2; waitend");
    ::unsetenv("VQ_DECODER_THREADS");
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(presented(run), frames(2400, last()));
}

TEST_P(PlayH265, PlayAfterReverseContinuesFromThePictureOnScreen)
{
    ToolRun run = play("seek 2000; reverse; wait 200; pause; play; waitend");
    ASSERT_EQ(run.status, 0);
    const std::vector<long> shown = presented(run);
    ASSERT_GE(shown.size(), 3u);
    size_t turn = 1;
    while (turn < shown.size() && shown[turn] < shown[turn - 1])
        ++turn;
    ASSERT_LT(turn, shown.size());
    EXPECT_EQ(std::vector<long>(shown.begin(), shown.begin() + turn), frames(2000, shown[turn - 1]));
    EXPECT_EQ(std::vector<long>(shown.begin() + turn, shown.end()), frames(shown[turn - 1] + 40, last()));
}

INSTANTIATE_TEST_SUITE_P(Containers, PlayH265, ::testing::ValuesIn(kClips), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == '.')
            ch = '_';
    return name;
});

} // namespace
