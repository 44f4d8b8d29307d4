// `vqtool convert`: output lines, refusal to overwrite, exit statuses, a
// transport stream whose program changes converted and decoded whole, and
// transport streams whose sound and times the VQG file keeps.
#include "codec/ffmpeg_tool.h"
#include "codec/nal_units.h"
#include "tools/paff_stream.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the built tool through a shell and judges it by exit status and printed text. One test
// takes a small copied stream through first conversion, refusal, forced replacement and the error
// statuses, and these steps depend on their order because each finds the output left by the one
// before. The other joins two generated streams, converts the result and compares the decoded
// pictures with the MD5s of the separate parts.
struct ToolRun {
    int status;
    std::string out;
};

ToolRun vqtool(const std::string& arguments)
{
    // Error output is merged into the pipe because popen reads only standard output and the tests
    // also look for messages of failed runs.
    const std::string command = std::string(VQ_BINARY_DIR) + "/tools/vqtool " + arguments + " 2>&1";
    ToolRun run{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        run.out += buffer;
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code, so it has to be unpacked; a shell ended by
    // a signal keeps -1, which no expected status equals.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(VqtoolConvert, ConvertsRefusesToOverwriteAndForces)
{
    const std::string dir = std::string(VQ_BINARY_DIR) + "/cmd-convert-" + std::to_string(getpid());
    const std::string input = dir + "/clip.avs";
    // The tool puts its output beside the input, as clip.avs.vqg, so working on a copy keeps new
    // files out of the source tree.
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
    // The second part gets its own PMT and stream PIDs, so the joined file changes tables and PIDs
    // as well as codec and size halfway. If either command fails, the test is skipped.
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
    // Ten frames from each part; this also stops the test if the reference decoding came back
    // short, before the tool is judged against it.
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
    // A decoded picture is one record of four words, and reading stops at the first incomplete
    // one. The sizes are kept beside the MD5s, so a picture of 160 by 120 is stored as 160x120.
    while (lines >> timestamp >> width >> height >> md5) {
        md5s.push_back(md5);
        sizes.push_back(width + "x" + height);
    }
    EXPECT_EQ(md5s, expected);
    // This must be an assertion, since front and back below are undefined on an empty vector.
    ASSERT_EQ(sizes.size(), 20u);
    EXPECT_EQ(sizes.front(), "160x120");
    EXPECT_EQ(sizes.back(), "176x144");
}

// H.264 with plain B frames and with B pyramids (references among the B
// frames): the converted file and the stream player give FFmpeg's pictures
// with times that rise in display order, one frame apart.
TEST(VqtoolConvert, BFramesAndPyramidsGetDisplayOrderTimes)
{
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    for (const char* pyramid : {"none", "normal", "strict"}) {
        fixture::TempDir dir;
        const std::string input = dir.File("b.ts");
        if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 30"
                          " -c:v libx264 -bf 3 -x264opts b-pyramid=" + std::string(pyramid) +
                          ":b-adapt=0 -g 15 -f mpegts '" + input + "'"))
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const std::vector<std::string> expected = fixture::FrameMd5s(input);
        ASSERT_EQ(expected.size(), 30u);

        const ToolRun run = vqtool("convert '" + input + "'");
        ASSERT_EQ(run.status, 0) << run.out;
        std::istringstream lines(fixture::Capture(tool + " decode '" + input + ".vqg' --md5"));
        std::vector<std::string> md5s;
        std::vector<int64_t> times;
        int64_t timestamp;
        std::string width, height, md5;
        while (lines >> timestamp >> width >> height >> md5) {
            md5s.push_back(md5);
            times.push_back(timestamp);
        }
        EXPECT_EQ(md5s, expected) << pyramid;
        for (size_t k = 1; k < times.size(); ++k)
            EXPECT_EQ(times[k] - times[k - 1], 40) << pyramid << " picture " << k;

        std::istringstream events(
            fixture::Capture("VQ_AUDIO=null " + tool + " stream '" + input + "' --events"));
        std::vector<int64_t> presented;
        std::string line;
        while (std::getline(events, line)) {
            std::istringstream fields(line);
            std::string ms, kind;
            int64_t time;
            if (fields >> ms >> kind >> time && kind == "present")
                presented.push_back(time);
        }
        EXPECT_EQ(presented.size(), 30u) << pyramid;
        for (size_t k = 1; k < presented.size(); ++k)
            EXPECT_GT(presented[k], presented[k - 1]) << pyramid << " picture " << k;
    }
}

// The times of the pictures `vqtool play` presents with this script.
std::vector<int64_t> presentedTimes(const std::string& file, const std::string& script)
{
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    std::istringstream events(fixture::Capture("VQ_AUDIO=null timeout 60 " + tool + " play '" +
                                               file + "' --script '" + script +
                                               "' --max-ms 20000 --events"));
    std::vector<int64_t> presented;
    std::string line;
    while (std::getline(events, line)) {
        std::istringstream fields(line);
        std::string ms, kind;
        int64_t time;
        if (fields >> ms >> kind >> time && kind == "present")
            presented.push_back(time);
    }
    return presented;
}

std::vector<int64_t> timesFromTo(int64_t first, int64_t last, int64_t step)
{
    std::vector<int64_t> times;
    for (int64_t t = first; step > 0 ? t <= last : t >= last; t += step)
        times.push_back(t);
    return times;
}

// libx264's high-profile SPS (flat matrices, POC type 0 or 2) rewritten
// without its VUI, so that the stream no longer says how many pictures a
// decoder holds back for display order; empty when the SPS is another kind.
std::vector<uint8_t> spsWithoutVui(const uint8_t* unit, int32_t size)
{
    std::vector<uint8_t> rbsp(static_cast<size_t>(size));
    rbsp.resize(static_cast<size_t>(
        RemoveEmulationPrevention(unit + 4, size - 4, rbsp.data(), size)));
    VQBitReader r(rbsp.data(), static_cast<int32_t>(rbsp.size()));
    if (r.ReadBits(8) != 100)
        return {};
    r.ReadBits(16);
    r.ReadUE();
    if (r.ReadUE() != 1)
        return {};
    r.ReadUE();
    r.ReadUE();
    r.ReadBit();
    if (r.ReadBit())
        return {};
    r.ReadUE();
    const uint32_t pocType = r.ReadUE();
    if (pocType == 0)
        r.ReadUE();
    else if (pocType != 2)
        return {};
    r.ReadUE();
    r.ReadBit();
    r.ReadUE();
    r.ReadUE();
    if (!r.ReadBit())
        r.ReadBit();
    r.ReadBit();
    if (r.ReadBit())
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    const int64_t kept = static_cast<int64_t>(rbsp.size()) * 8 - r.BitsLeft();
    std::vector<uint8_t> plain(rbsp.size() + 1, 0);
    VQBitWriter w(plain.data(), static_cast<int32_t>(plain.size()));
    VQBitReader copy(rbsp.data(), static_cast<int32_t>(rbsp.size()));
    for (int64_t i = 0; i < kept; ++i)
        w.WriteBits(1, copy.ReadBit());
    w.WriteBits(1, 0); // vui_parameters_present_flag
    w.WriteBits(1, 1); // rbsp stop bit
    plain.resize(static_cast<size_t>(w.BytesWritten()));
    std::vector<uint8_t> out(unit, unit + 4);
    int zeros = 0;
    for (uint8_t b : plain) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A raw B-pyramid stream whose SPS gives no reorder depth: the decoder must not
// start at none (it would lose a picture once it learns better), and the
// player must carry as many frames through it as it holds back.
TEST(VqtoolConvert, PyramidWithoutAReorderDepthKeepsEveryPicture)
{
    fixture::TempDir dir;
    const std::string coded = dir.File("vui.h264");
    const std::string bare = dir.File("bare.h264");
    if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 25"
                      " -pix_fmt yuv420p -c:v libx264 -bf 3"
                      " -x264opts b-pyramid=normal:b-adapt=0 -f h264 '" + coded + "'"))
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::vector<uint8_t> stream = fixture::ReadFile(coded);
    std::vector<uint8_t> rewritten;
    int32_t pos = 0;
    int32_t copied = 0;
    VQNalUnit unit;
    int32_t replaced = 0;
    while (NextNalUnit(stream.data(), static_cast<int32_t>(stream.size()), &pos, &unit)) {
        if ((stream[static_cast<size_t>(unit.header)] & 0x1F) != 7)
            continue;
        const std::vector<uint8_t> sps = spsWithoutVui(stream.data() + unit.at, unit.end - unit.at);
        ASSERT_FALSE(sps.empty());
        rewritten.insert(rewritten.end(), stream.begin() + copied, stream.begin() + unit.at);
        rewritten.insert(rewritten.end(), sps.begin(), sps.end());
        copied = unit.end;
        ++replaced;
    }
    rewritten.insert(rewritten.end(), stream.begin() + copied, stream.end());
    ASSERT_GE(replaced, 1);
    {
        std::ofstream out(bare, std::ios::binary);
        out.write(reinterpret_cast<const char*>(rewritten.data()),
                  static_cast<std::streamsize>(rewritten.size()));
    }
    const std::vector<std::string> expected = fixture::FrameMd5s(bare);
    ASSERT_EQ(expected.size(), 25u);
    // Played as the raw stream it is: its pictures are numbered in display
    // order by their order counts (a transport stream would time them by
    // their PTS instead).
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    std::istringstream lines(fixture::Capture(tool + " decode '" + bare + "' --md5"));
    std::vector<std::string> md5s;
    int64_t timestamp;
    std::string width, height, md5;
    while (lines >> timestamp >> width >> height >> md5)
        md5s.push_back(md5);
    EXPECT_EQ(md5s, expected);

    std::istringstream events(
        fixture::Capture("VQ_AUDIO=null " + tool + " play '" + bare + "' --events"));
    std::vector<int64_t> presented;
    std::string line;
    while (std::getline(events, line)) {
        std::istringstream fields(line);
        std::string ms, kind;
        int64_t time;
        if (fields >> ms >> kind >> time && kind == "present")
            presented.push_back(time);
    }
    std::vector<int64_t> times;
    for (int64_t k = 0; k < 25; ++k)
        times.push_back(40 * k);
    EXPECT_EQ(presented, times);
    // The last pictures come out only when the decoder is drained at the end.
    EXPECT_EQ(presentedTimes(bare, "seek 960"), std::vector<int64_t>{960});
    EXPECT_EQ(presentedTimes(bare, "seek 920; stepback; step"),
              (std::vector<int64_t>{920, 880, 920}));
}

// Open groups of pictures (key frames that are I pictures with a recovery
// point, B pictures before them in display order): a converted file seeks to
// every key frame and steps and plays backwards across them, each picture
// once.
TEST(VqtoolConvert, OpenGroupsSeekStepAndReverse)
{
    for (const char* pyramid : {"none", "normal"}) {
        fixture::TempDir dir;
        const std::string input = dir.File("open.ts");
        if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 36"
                          " -pix_fmt yuv420p -c:v libx264 -bf 3 -x264-params b-pyramid=" +
                          std::string(pyramid) + ":open-gop=1:keyint=12:min-keyint=12:scenecut=0"
                          ":b-adapt=0 -f mpegts '" + input + "'"))
            GTEST_SKIP() << "the ffmpeg tool is not available";
        ASSERT_EQ(vqtool("convert '" + input + "'").status, 0);
        const std::string file = input + ".vqg";
        for (int64_t key : {480, 960})
            EXPECT_EQ(presentedTimes(file, "seek " + std::to_string(key)),
                      std::vector<int64_t>{key}) << pyramid;
        EXPECT_EQ(presentedTimes(file, "seek 1040; stepback; stepback; stepback; stepback"),
                  timesFromTo(1040, 880, -40)) << pyramid;
        EXPECT_EQ(presentedTimes(file, "seek 1280; reverse; waitend"), timesFromTo(1280, 0, -40))
            << pyramid;
    }
}

// Field-coded H.264 (each field its own picture and PES packet): the two
// fields of a frame become one frame of the converted file, whose pictures
// are FFmpeg's, and which plays and steps back frame by frame.
TEST(VqtoolConvert, FieldPairsBecomeFrames)
{
    for (bool bottomFirst : {false, true}) {
        fixture::TempDir dir;
        const std::string coded = dir.File("paff.h264");
        const std::string input = dir.File("paff.ts");
        {
            const std::vector<uint8_t> bytes = paff::stream(8, bottomFirst);
            std::ofstream out(coded, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        // Each field is a packet of its own, so packets come at the field rate.
        if (!fixture::Run("ffmpeg -v error -r 50 -i '" + coded + "' -c copy -f mpegts '" + input + "'"))
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const std::vector<std::string> expected = fixture::FrameMd5s(coded);
        ASSERT_EQ(expected.size(), 8u);

        const ToolRun run = vqtool("convert '" + input + "'");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("packets: 8\n"), std::string::npos) << run.out;
        const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
        std::istringstream lines(fixture::Capture(tool + " decode '" + input + ".vqg' --md5"));
        std::vector<std::string> md5s;
        int64_t timestamp;
        std::string width, height, md5;
        while (lines >> timestamp >> width >> height >> md5) {
            md5s.push_back(md5);
            EXPECT_EQ(width + "x" + height, "16x32");
        }
        EXPECT_EQ(md5s, expected) << bottomFirst;
        const std::string file = input + ".vqg";
        EXPECT_EQ(presentedTimes(file, ""), timesFromTo(0, 280, 40)) << bottomFirst;
        EXPECT_EQ(presentedTimes(file, "seek 200; stepback; stepback; step"),
                  (std::vector<int64_t>{200, 160, 120, 160})) << bottomFirst;
    }
}

// A stream that switches between three PPS ids, one of them sent only in
// front of a P frame in the middle: every frame decodes as FFmpeg decodes it,
// also after a seek to the last key frame.
TEST(VqtoolConvert, SeveralPictureParameterSets)
{
    fixture::TempDir dir;
    const std::string coded = dir.File("pps.h264");
    const std::string input = dir.File("pps.ts");
    {
        const std::vector<uint8_t> bytes = paff::multiPpsStream();
        std::ofstream out(coded, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    if (!fixture::Run("ffmpeg -v error -r 25 -i '" + coded + "' -c copy -f mpegts '" + input + "'"))
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::vector<std::string> expected = fixture::FrameMd5s(coded);
    ASSERT_EQ(expected.size(), 7u);
    ASSERT_EQ(vqtool("convert '" + input + "'").status, 0);
    const std::string tool = std::string(VQ_BINARY_DIR) + "/tools/vqtool";
    std::istringstream lines(fixture::Capture(tool + " decode '" + input + ".vqg' --md5"));
    std::vector<std::string> md5s;
    int64_t timestamp;
    std::string width, height, md5;
    while (lines >> timestamp >> width >> height >> md5)
        md5s.push_back(md5);
    EXPECT_EQ(md5s, expected);
    EXPECT_EQ(presentedTimes(input + ".vqg", "seek 200; step"), (std::vector<int64_t>{200, 240}));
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
