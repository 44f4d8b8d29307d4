// `vqtool convert`: output lines, refusal to overwrite, exit statuses, a
// transport stream whose program changes converted and decoded whole, and
// transport streams whose sound and times the VQG file keeps.
#include "codec/ffmpeg_tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
    int status;
    std::string out;
};

ToolRun vqtool(const std::string& arguments)
{
    const std::string command = std::string(VQ_BINARY_DIR) + "/tools/vqtool " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(VqtoolConvert, ConvertsRefusesToOverwriteAndForces)
{
    const std::string dir = std::string(VQ_BINARY_DIR) + "/cmd-convert-" + std::to_string(getpid());
    const std::string input = dir + "/clip.avs";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && cp '" VQ_SOURCE_DIR
                           "/tests/data/avs/qcif_qp63.avs' '" + input + "'").c_str()), 0);

    ToolRun run = vqtool("convert '" + input + "'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("packets: 10\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("bytes: "), std::string::npos) << run.out;
    EXPECT_EQ(access((input + ".vqg").c_str(), F_OK), 0);

    run = vqtool("convert '" + input + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("vqtool: convert: ", 0), 0u) << run.out;

    run = vqtool("convert '" + input + "' --force");
    EXPECT_EQ(run.status, 0) << run.out;

    run = vqtool("convert '" + dir + "/missing.avs'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(vqtool("convert").status, 2);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// `cat first.ts second.ts` with other PIDs, codec and size in the second:
// the decoded VQG file gives every picture of both parts, in order, as
// FFmpeg decodes each part.
TEST(VqtoolConvert, TransportStreamWithAProgramChange)
{
    fixture::TempDir dir;
    const std::string first = dir.File("first.ts");
    const std::string second = dir.File("second.ts");
    const std::string input = dir.File("both.ts");
    if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -frames:v 10"
                      " -c:v libx264 -g 5 -bf 2 -pix_fmt yuv420p -f mpegts '" + first + "'") ||
        !fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10"
                      " -c:v mpeg2video -g 5 -bf 2 -mpegts_pmt_start_pid 0x1100"
                      " -mpegts_start_pid 0x200 -f mpegts '" + second + "'"))
        GTEST_SKIP() << "the ffmpeg tool is not available";
    ASSERT_TRUE(fixture::Run("cat '" + first + "' '" + second + "' > '" + input + "'"));
    std::vector<std::string> expected = fixture::FrameMd5s(first);
    const std::vector<std::string> tail = fixture::FrameMd5s(second);
    expected.insert(expected.end(), tail.begin(), tail.end());
    ASSERT_EQ(expected.size(), 20u);

    const ToolRun run = vqtool("convert '" + input + "'");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("packets: 20\n"), std::string::npos) << run.out;
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    const std::string decoded = fixture::Capture(tool + " decode '" + input + ".vqg' --md5");
    std::istringstream lines(decoded);
    std::vector<std::string> md5s;
    std::vector<std::string> sizes;
    std::string timestamp, width, height, md5;
    while (lines >> timestamp >> width >> height >> md5) {
        md5s.push_back(md5);
        sizes.push_back(width + "x" + height);
    }
    EXPECT_EQ(md5s, expected);
    ASSERT_EQ(sizes.size(), 20u);
    EXPECT_EQ(sizes.front(), "160x120");
    EXPECT_EQ(sizes.back(), "176x144");
}

bool ffmpegAvailable()
{
    return std::system("ffmpeg -version >/dev/null 2>&1") == 0;
}

// A `key: value` line of vqtool's output ("" when missing).
std::string valueOf(const std::string& out, const std::string& key)
{
    const size_t at = out.find(key + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

std::string tool()
{
    return std::string(VQ_BINARY_DIR) + "/tools/vqtool";
}

// The md5 of ffmpeg's decode of the file's first audio stream as s16le.
std::string ffmpegSoundMd5(const std::string& path)
{
    const std::string out = fixture::Capture("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le - | md5sum");
    return out.substr(0, out.find(' '));
}

// ffprobe's duration of the file's first video stream, in ms.
int64_t ffprobeVideoMs(const std::string& path)
{
    const std::string out = fixture::Capture("ffprobe -v error -select_streams v:0 -show_entries stream=duration"
                                             " -of default=nw=1:nk=1 '" + path + "'");
    return static_cast<int64_t>(std::atof(out.c_str()) * 1000.0 + 0.5);
}

// Every sound format a transport stream carries, with pictures at 29.97 or
// 15 frames a second, or with no pictures at all: the VQG file gives
// ffmpeg's sound and pictures, declares the rate, and lasts as long as
// ffprobe says, within a frame.
TEST(VqtoolConvert, TransportStreamsKeepTheirSoundAndTimes)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    struct Case {
        const char* name;
        const char* video; // ffmpeg input, "" for sound alone
        const char* videoCodec;
        const char* audio; // audio codec options
        const char* codec; // in the VQG audio description
        const char* rate; // declared frame rate
        int64_t frameMs;
    };
    const char* k2997 = "-f lavfi -i testsrc2=size=160x120:rate=30000/1001";
    const char* k15 = "-f lavfi -i testsrc2=size=160x120:rate=15";
    const char* bFrames = "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p";
    const char* noBFrames = "-c:v libx264 -g 10 -bf 0 -pix_fmt yuv420p";
    const Case cases[] = {
        {"mp2", k2997, bFrames, "-c:a mp2", "MPA", "30000/1001", 34},
        {"mp3", k15, noBFrames, "-c:a libmp3lame", "MP3", "15/1", 67},
        {"adts", k2997, bFrames, "-c:a aac", "AAC", "30000/1001", 34},
        {"latm", k15, noBFrames, "-c:a aac -mpegts_flags latm", "LATM", "15/1", 67},
        {"ac3", k2997, bFrames, "-c:a ac3", "AC3", "30000/1001", 34},
        {"eac3", k2997, bFrames, "-c:a eac3", "EAC3", "30000/1001", 34},
        {"latm_alone", "", "", "-c:a aac -mpegts_flags latm", "LATM", "", 0},
        {"ac3_alone", "", "", "-c:a ac3 -ac 1", "AC3", "", 0},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        const std::string input = dir.File(std::string(c.name) + ".ts");
        const bool video = c.video[0] != '\0';
        ASSERT_TRUE(fixture::Run(std::string("ffmpeg -v error ") + c.video + " -f lavfi -i sine=frequency=440:sample_rate=48000"
                          " -t 3 " + c.videoCodec + " " + c.audio + " -f mpegts '" + input + "'"));
        const ToolRun run = vqtool("convert '" + input + "'");
        ASSERT_EQ(run.status, 0) << c.name << run.out;
        const std::string vqg = input + ".vqg";
        const std::string sound = fixture::Capture(tool() + " decode --audio '" + vqg + "'");
        EXPECT_EQ(valueOf(sound, "audio_md5"), ffmpegSoundMd5(input)) << c.name;
        const std::string info = fixture::Capture(tool() + " info '" + vqg + "'");
        EXPECT_NE(valueOf(info, "audio").find("codec=" + std::string(c.codec) + " "), std::string::npos)
            << c.name << info;
        if (!video) {
            EXPECT_EQ(valueOf(info, "video"), "") << c.name;
            continue;
        }
        EXPECT_NE(valueOf(info, "video").find(std::string("rate=") + c.rate), std::string::npos) << c.name << info;
        const int64_t duration = std::atoll(valueOf(info, "duration_ms").c_str());
        EXPECT_LE(std::llabs(duration - ffprobeVideoMs(input)), c.frameMs) << c.name << info;
        std::istringstream lines(fixture::Capture(tool() + " decode --md5 '" + vqg + "'"));
        std::vector<std::string> md5s;
        std::string timestamp, width, height, md5;
        while (lines >> timestamp >> width >> height >> md5)
            md5s.push_back(md5);
        EXPECT_EQ(md5s, fixture::FrameMd5s(input)) << c.name;
    }
}

// The description declares the rate the SPS gives, while the times follow
// the PTS, here written 40 ms apart for a stream whose SPS says 15 frames a
// second.
TEST(VqtoolConvert, DeclaresTheRateOfTheSpsAndKeepsThePtsTimes)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    fixture::TempDir dir;
    const std::string input = dir.File("retimed.ts");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=15 -frames:v 20 -c:v libx264 -bf 0"
                      " -pix_fmt yuv420p -bsf:v setts=pts=N*3600:dts=N*3600 -f mpegts '" + input + "'"));
    ASSERT_EQ(vqtool("convert '" + input + "'").status, 0);
    const std::string info = fixture::Capture(tool() + " info '" + input + ".vqg'");
    EXPECT_NE(valueOf(info, "video").find("rate=15/1 "), std::string::npos) << info;
    EXPECT_EQ(valueOf(info, "duration_ms"), "760") << info;
}

// The file player plays a converted file's sound as ffmpeg decodes the
// transport stream's, up to the blocks the sink had not taken when the
// last picture was shown.
TEST(VqtoolConvert, ConvertedSoundPlaysAsFfmpegDecodesIt)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    fixture::TempDir dir;
    for (const char* codec : {"mp2", "aac", "ac3"}) {
        const std::string input = dir.File(std::string(codec) + ".ts");
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi"
                          " -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p -c:a " +
                          std::string(codec) + " -f mpegts '" + input + "'"));
        ASSERT_EQ(vqtool("convert '" + input + "'").status, 0) << codec;
        const std::string wav = dir.File(std::string(codec) + ".wav");
        ASSERT_EQ(vqtool("play '" + input + ".vqg' --audio wav:" + wav).status, 0) << codec;
        const std::string playedRaw = dir.File(std::string(codec) + ".played");
        const std::string expectedRaw = dir.File(std::string(codec) + ".ffmpeg");
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -i '" + wav + "' -f s16le '" + playedRaw + "' && ffmpeg -v error -i '" +
                                 input + "' -map 0:a:0 -f s16le '" + expectedRaw + "'"));
        const std::vector<uint8_t> played = fixture::ReadFile(playedRaw);
        const std::vector<uint8_t> expected = fixture::ReadFile(expectedRaw);
        ASSERT_GT(played.size(), expected.size() * 9 / 10) << codec;
        ASSERT_LE(played.size(), expected.size()) << codec;
        EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin())) << codec;
    }
}

// --no-audio leaves the sound out, --audio N takes the program's N-th audio
// stream, and a stream number the program lacks gives no sound.
TEST(VqtoolConvert, ChoosesTheAudioStream)
{
    if (!ffmpegAvailable())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    fixture::TempDir dir;
    const std::string input = dir.File("two.ts");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=25 -f lavfi -i sine=frequency=440"
                      " -f lavfi -i sine=frequency=1000 -t 2 -map 0 -map 1 -map 2 -c:v libx264 -pix_fmt yuv420p"
                      " -c:a:0 mp2 -c:a:1 ac3 -f mpegts '" + input + "'"));
    struct Case {
        const char* options;
        const char* codec; // "" for no sound
    };
    const Case cases[] = {{"", "MPA"}, {"--audio 0", "MPA"}, {"--audio 1", "AC3"}, {"--no-audio", ""}, {"--audio 2", ""}};
    for (const Case& c : cases) {
        const ToolRun run = vqtool("convert --force '" + input + "' " + c.options);
        ASSERT_EQ(run.status, 0) << c.options << run.out;
        const std::string info = fixture::Capture(tool() + " info '" + input + ".vqg'");
        const std::string audio = valueOf(info, "audio");
        if (c.codec[0] == '\0')
            EXPECT_EQ(audio, "") << c.options;
        else
            EXPECT_EQ(audio.rfind("codec=" + std::string(c.codec) + " ", 0), 0u) << c.options << info;
    }
    const std::string second = dir.File("second.wav");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -i '" + input + "' -map 0:a:1 -f s16le - | md5sum > '" + second + "'"));
    ASSERT_EQ(vqtool("convert --force '" + input + "' --audio 1").status, 0);
    const std::string sound = fixture::Capture(tool() + " decode --audio '" + input + ".vqg'");
    const std::string expected = fixture::Capture("cat '" + second + "'");
    EXPECT_EQ(valueOf(sound, "audio_md5"), expected.substr(0, expected.find(' ')));
    EXPECT_EQ(vqtool("convert --force '" + input + "' --audio x").status, 2);
    EXPECT_EQ(vqtool("convert --force '" + input + "' --audio 1 --no-audio").status, 2);
}

} // namespace
