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

// Plays transport streams through `vqtool stream` and checks the event lines and the closing
// summary. The fixture makes three files once for the whole suite, and each test runs on each of
// them by name. The file kind must present every picture at its exact time, while the real-time
// kind must only present some, in rising order. All three files hold this many pictures in total,
// so one expected list serves them all.
constexpr int kFrames = 30;

using ToolRun = vqtooltest::ToolLines;
using vqtooltest::presented;

ToolRun vqtool(const std::string& args, int seconds = 0)
{
    return vqtooltest::runToolLines(args, seconds);
}

bool hasLine(const ToolRun& run, const std::string& suffix)
{
    // The size is tested first, because the unsigned subtraction would wrap round for a line
    // shorter than the suffix.
    for (const std::string& l : run.lines)
        if (l.size() >= suffix.size() && l.compare(l.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    return false;
}

// The parameter is a file's base name. The streams are made before any test object exists, which
// is why dir and made are static.
class StreamTool : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite()
    {
        // Returning here leaves made false and dir empty, so SetUp skips each test and the
        // teardown removes nothing.
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
            return;
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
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
        // 30 / 2 = 15 pictures from each recording add up to kFrames again.
        const std::string half = " -frames:v " + std::to_string(kFrames / 2);
        // Transport streams are runs of self-contained packets without a file header, so cat can
        // join them. The second recording gets its own PIDs and picture size, which makes the join
        // a real change of program.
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
        // One failed encoding is enough to leave made false, and then every file's tests are
        // skipped.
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
    // 25 pictures a second are 40 ms apart: 0, 40 and so on up to 1160.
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
    // Guards the index of the last line but one below.
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2], "presented: " + std::to_string(kFrames));
    // The position is that of the last picture: 29 * 40 = 1160.
    EXPECT_EQ(run.lines.back(), "position_ms: " + std::to_string((kFrames - 1) * 40));
}

// ffmpeg's pictures (framemd5 over yuv420p), in presentation order.
std::vector<std::string> ffmpegPictures(const std::string& file)
{
    return vqtooltest::lines(vqtooltest::runShell("ffmpeg -v error -i '" + file +
                                                  "' -map 0:v:0 -pix_fmt yuv420p -f framemd5 - | grep -v '^#'"
                                                  " | awk -F', *' '{print $6}'").out);
}

// The digests of the pictures a stream run presented (its `picture` lines).
std::vector<std::string> presentedPictures(const ToolRun& run)
{
    std::vector<std::string> md5s;
    for (const std::string& l : run.lines)
        if (l.rfind("picture ", 0) == 0)
            md5s.push_back(l.substr(l.rfind(' ') + 1));
    return md5s;
}

TEST_P(StreamTool, PresentsFfmpegsPictures)
{
    const ToolRun run = vqtool("stream '" + file() + "' --md5", 60);
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> expected;
    // The concatenation's pictures are those of its two recordings.
    for (const std::string& part : std::string(GetParam()) == "changed"
                                       ? std::vector<std::string>{file() + ".1", file() + ".2"}
                                       : std::vector<std::string>{file()}) {
        const std::vector<std::string> md5s = ffmpegPictures(part);
        expected.insert(expected.end(), md5s.begin(), md5s.end());
    }
    EXPECT_EQ(expected.size(), size_t(kFrames));
    EXPECT_EQ(presentedPictures(run), expected);
}

TEST_P(StreamTool, RealTimeKindPresentsInOrder)
{
    ToolRun run = vqtool("stream '" + file() + "' --kind realtime --events");
    ASSERT_EQ(run.status, 0);
    const std::vector<long> shown = presented(run);
    ASSERT_FALSE(shown.empty());
    // The comparison is strict, so a picture shown twice fails as well. No count is asked of this
    // kind, only that something was shown.
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1], shown[i]);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamTool, ::testing::Values("h264", "mpeg2", "changed"));

TEST(StreamToolUsage, ErrorsAndUsage)
{
    // A missing file name and an unknown kind are usage errors, 2; a file that cannot be read is a
    // failure, 1.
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

std::string md5Of(const std::string& command)
{
    return vqtooltest::runShell(command + " | md5sum").out.substr(0, 32);
}

// The program's sound is played as ffmpeg decodes it, every sample of it:
// the sound the multiplex sends before the first picture (a stream player
// takes sound from its first frame on, and a decoder that starts later
// rounds differently from there on: MP2's error feedback, AC-3's dither),
// the sound described only after the player opened (AAC, LATM), and the
// last samples short of a sink chunk, heard before the end is reported.
// A chirp, so that a shifted or partial copy cannot match. The live kind
// keeps the sound too: a muxer sends it ahead of the pictures, in bursts
// longer than the sound queue holds (it may drop pictures when it falls
// behind, so only its sound is compared).
class StreamToolSound : public ::testing::TestWithParam<const char*> {};

TEST_P(StreamToolSound, PlaysEverySampleOfTheProgramsSound)
{
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::string kind = GetParam();
    const bool live = kind == "realtime";
    const std::string dir = (fs::temp_directory_path() / ("vqstream-sound-" + kind + "-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    struct Case {
        const char* name;
        bool pictures; // with H.264 pictures, or sound alone
        const char* audio; // codec options
        int rate;
    };
    const Case cases[] = {
        {"mp2", true, "-c:a mp2", 48000},
        {"aac", true, "-c:a aac", 48000},
        {"ac3", true, "-c:a ac3", 48000},
        {"mp3", true, "-c:a libmp3lame", 48000},
        {"eac3", true, "-c:a eac3", 48000},
        {"latm", true, "-c:a aac -mpegts_flags latm", 48000},
        {"ac3_alone", false, "-c:a ac3", 44100},
        {"latm_alone", false, "-c:a aac -mpegts_flags latm", 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ts = dir + "/" + c.name + ".ts";
        const std::string wav = dir + "/" + c.name + ".wav";
        const std::string pictures = c.pictures ? "-f lavfi -i testsrc=size=96x64:rate=25 " : "";
        const std::string coded = c.pictures ? " -c:v libx264 -g 12 -pix_fmt yuv420p " : " ";
        ASSERT_EQ(std::system(("ffmpeg -v error -y " + pictures + "-f lavfi -i 'aevalsrc=0.5*sin(440*2*PI*t*(1+t)):s=" +
                               std::to_string(c.rate) + "' -t 2" + coded + c.audio + " -f mpegts '" + ts + "'").c_str()), 0);
        const ToolRun run = vqtool("stream '" + ts + "' --kind " + kind + " --events --md5 --audio wav:" + wav, 60);
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(hasLine(run, " end"));
        if (c.pictures && !live) {
            EXPECT_EQ(presentedPictures(run), ffmpegPictures(ts));
        }
        EXPECT_EQ(md5Of("tail -c +45 '" + wav + "'"), md5Of("ffmpeg -v error -i '" + ts + "' -map 0:a:0 -f s16le -"));
        EXPECT_EQ(vqtool("stream '" + ts + "' --audio wav:" + wav).status, 1); // exists
    }
    EXPECT_EQ(vqtool("stream '" + dir + "/mp2.ts' --audio bogus").status, 2);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamToolSound, ::testing::Values("file", "realtime"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
