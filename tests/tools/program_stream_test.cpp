// Program streams played directly (MPEG-1 system streams, MPEG-2 program
// streams, DVD .vob with AC-3 and LPCM in private stream 1): found by content
// under any name, `vqtool decode` gives ffmpeg's pictures and the first audio
// stream's sound, `frames --backward` the forward list reversed, and the file
// player steps, seeks and reverses them.
#include "codec/ffmpeg_tool.h"
#include "tests/tools/vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace vqtooltest;

namespace {

struct PsCase {
    const char* name;
    const char* encode; // ffmpeg arguments after the two sources
    const char* video;  // codec vqtool info names
    const char* audio;
    // Small pictures put several in one PES packet, with one PTS for all.
    const char* size = "176x144";
};

const PsCase kCases[] = {
    {"ac3.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a ac3 -f vob", "MPG2", "AC3"},
    {"lpcm.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a pcm_dvd -ac 2 -f vob", "MPG2", "PCMB"},
    {"mono_lpcm.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a pcm_dvd -ac 1 -f vob", "MPG2", "PCMB"},
    {"lpcm24.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a pcm_dvd -sample_fmt s32 -ac 2 -f vob", "MPG2", "P24B"},
    {"mono_lpcm24.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a pcm_dvd -sample_fmt s32 -ac 1 -f vob", "MPG2", "P24B"},
    {"system.mpg", "-c:v mpeg1video -bf 2 -g 12 -c:a mp2 -f mpeg", "MPG1", "MPA"},
    {"navigation.vob", "-c:v mpeg2video -bf 2 -g 12 -c:a ac3 -f dvd", "MPG2", "AC3"},
    {"mp2.m2p", "-c:v mpeg2video -bf 2 -g 12 -c:a mp2 -f vob", "MPG2", "MPA"},
    {"h264.mpg", "-c:v libx264 -bf 2 -g 12 -c:a ac3 -f vob", "H264", "AC3"},
    {"pyramid.vob", "-c:v libx264 -bf 3 -x264opts b-pyramid=normal -g 12 -c:a ac3 -f vob", "H264", "AC3", "96x64"},
};

std::string valueOf(const std::string& out, const std::string& key)
{
    const size_t at = out.find(key + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

class ProgramStream : public ::testing::TestWithParam<PsCase> {
protected:
    void SetUp() override
    {
        const PsCase& c = GetParam();
        reference = dir.File(c.name);
        // Sound at 48 kHz (44.1 kHz for MPEG-1 layer 2).
        const std::string rate = std::string(c.audio) == "MPA" ? "44100" : "48000";
        ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=" + std::string(c.size) +
                                 ":rate=25 -f lavfi -i sine=frequency=440:sample_rate=" + rate +
                                 " -t 1.6 -pix_fmt yuv420p " +
                                 c.encode + " '" + reference + "'"));
        // A name that says nothing about the content.
        path = dir.File(std::string("renamed_") + c.name + ".bin");
        ASSERT_TRUE(fixture::Run("cp '" + reference + "' '" + path + "'"));
    }

    fixture::TempDir dir;
    std::string path;
    std::string reference; // the file ffmpeg reads
};

TEST_P(ProgramStream, DecodesPicturesAndSoundAsFFmpegDoesAndReadsBothWays)
{
    const PsCase& c = GetParam();
    const ToolRun info = runTool("info '" + path + "'", 60);
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_EQ(valueOf(info.out, "container"), "ps") << info.out;
    EXPECT_EQ(valueOf(info.out, "video").rfind(std::string("codec=") + c.video + " ", 0), 0u) << info.out;
    EXPECT_NE(valueOf(info.out, "video").find("rate=25/1 "), std::string::npos) << info.out;
    EXPECT_EQ(valueOf(info.out, "audio").rfind(std::string("codec=") + c.audio + " ", 0), 0u) << info.out;

    const ToolRun decoded = runShell(toolCommand("decode --md5 '" + path + "'", 60));
    ASSERT_EQ(decoded.status, 0);
    std::vector<std::string> ours;
    std::istringstream in(decoded.out);
    long timestamp = 0;
    std::string width, height, md5;
    // Every picture has its own place on the 40 ms grid in display order,
    // also those whose pack carries no PTS for them.
    while (in >> timestamp >> width >> height >> md5) {
        EXPECT_EQ(timestamp, static_cast<long>(40 * ours.size())) << decoded.out;
        ours.push_back(md5);
    }
    EXPECT_EQ(ours.size(), 40u);
    EXPECT_EQ(ours, fixture::FrameMd5s(reference));

    const ToolRun sound = runShell(toolCommand("decode --audio '" + path + "'", 60));
    ASSERT_EQ(sound.status, 0) << sound.out;
    const std::string ffmpeg =
        fixture::Capture("ffmpeg -v error -i '" + reference + "' -map 0:a:0 -f s16le - | md5sum");
    EXPECT_EQ(valueOf(sound.out, "audio_md5"), ffmpeg.substr(0, ffmpeg.find(' ')));

    const ToolRun forward = runShell(toolCommand("frames '" + path + "'", 60));
    const ToolRun backward = runShell(toolCommand("frames --backward '" + path + "'", 60));
    ASSERT_EQ(forward.status, 0);
    ASSERT_EQ(backward.status, 0);
    std::vector<std::string> reversed = lines(forward.out);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(lines(backward.out), reversed);
}

TEST_P(ProgramStream, TheFilePlayerStepsSeeksAndReverses)
{
    const ToolRun run = runShell("VQ_AUDIO=null " +
                                 toolCommand("play '" + path + "' --events --script "
                                             "'pause;step;step;step;stepback;stepback;seek 800;wait 300;"
                                             "reverse;wait 400;pause'",
                                             60) +
                                 " 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<long> shown;
    for (const std::string& line : lines(run.out)) {
        std::istringstream in(line);
        long ms = 0;
        std::string what;
        long timestamp = 0;
        if (in >> ms >> what >> timestamp && what == "present")
            shown.push_back(timestamp);
    }
    ASSERT_GE(shown.size(), 8u) << run.out;
    // Every picture lasts 40 ms: three steps forward from the first, two back.
    EXPECT_EQ(shown[0], 0);
    EXPECT_EQ(shown[1], 40);
    EXPECT_EQ(shown[2], 80);
    EXPECT_EQ(shown[3], 40);
    EXPECT_EQ(shown[4], 0);
    // The seek shows its target, reverse play goes back from there.
    auto seek = std::find(shown.begin() + 5, shown.end(), 800L);
    ASSERT_NE(seek, shown.end()) << run.out;
    for (auto it = seek + 1; it != shown.end(); ++it)
        EXPECT_EQ(*it, *(it - 1) - 40) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProgramStream, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PsCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace

// Bytes that are no packet between the packs (a damaged or padded
// recording) are passed over, by the scan and by the reading of frames that
// span them: every picture and all the sound come through unchanged.
TEST(ProgramStreamDamage, BytesBetweenPacksArePassedOver)
{
    fixture::TempDir dir;
    const std::string clean = dir.File("clean.vob");
    ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 1.6 -pix_fmt yuv420p -c:v mpeg2video -bf 2 "
                             "-g 12 -c:a ac3 -f vob '" + clean + "'"));
    std::ifstream in(clean, std::ios::binary);
    const std::string packs((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(packs.size() % 2048, 0u);
    std::string damaged;
    for (size_t at = 0; at < packs.size(); at += 2048) {
        damaged += packs.substr(at, 2048);
        damaged += std::string(1 + at / 2048 % 97, '\x5A'); // never a start code
    }
    const std::string path = dir.File("damaged.bin");
    std::ofstream(path, std::ios::binary) << damaged;

    const std::string pictures = runShell(toolCommand("decode --md5 '" + path + "'", 60)).out;
    const std::string cleanPictures = runShell(toolCommand("decode --md5 '" + clean + "'", 60)).out;
    EXPECT_EQ(lines(pictures).size(), 40u);
    EXPECT_EQ(pictures, cleanPictures);
    const std::string sound = runShell(toolCommand("decode --audio '" + path + "'", 60)).out;
    EXPECT_EQ(valueOf(sound, "audio_md5"), valueOf(runShell(toolCommand("decode --audio '" + clean + "'", 60)).out,
                                                   "audio_md5"));
    EXPECT_NE(valueOf(sound, "audio_md5"), "");
}

// DTS in private stream 1 has no decoder here: the first AC-3 stream after
// it is the sound.
TEST(ProgramStreamAudio, DtsIsPassedOverForTheNextStream)
{
    fixture::TempDir dir;
    const std::string path = dir.File("dts_first.vob");
    ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i "
                             "sine=frequency=440:sample_rate=48000 -t 1.6 -map 0:v -map 1:a -map 1:a -pix_fmt yuv420p "
                             "-c:v mpeg2video -c:a:0 dca -strict -2 -c:a:1 ac3 -f vob '" + path + "'"));
    const ToolRun info = runTool("info '" + path + "'", 60);
    EXPECT_EQ(valueOf(info.out, "audio").rfind("codec=AC3 ", 0), 0u) << info.out;
    const std::string sound = runShell(toolCommand("decode --audio '" + path + "'", 60)).out;
    const std::string ffmpeg = fixture::Capture("ffmpeg -v error -i '" + path + "' -map 0:a:1 -f s16le - | md5sum");
    EXPECT_EQ(valueOf(sound, "audio_md5"), ffmpeg.substr(0, ffmpeg.find(' ')));
}

// The file player plays the sound of a program stream: what it writes is
// ffmpeg's decoding of the first audio stream (all of it, or all but the
// very end).
TEST(ProgramStreamAudio, TheFilePlayerPlaysTheSound)
{
    fixture::TempDir dir;
    for (const char* codec : {"ac3", "pcm_dvd", "mp2"}) {
        const std::string input = dir.File(std::string(codec) + ".vob");
        ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000 -t 1.6 -pix_fmt yuv420p -c:v mpeg2video "
                                 "-c:a " + std::string(codec) + " -f vob '" + input + "'"));
        const std::string wav = dir.File(std::string(codec) + ".wav");
        ASSERT_EQ(runTool("play '" + input + "' --audio wav:" + wav, 60).status, 0) << codec;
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
