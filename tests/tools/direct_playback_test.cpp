// Files without an index of their own, played directly: raw elementary
// streams and transport streams (of 188-, 192- and 204-byte packets) open by
// content whatever their name; `vqtool decode --md5` gives ffmpeg's pictures,
// `frames --backward` the forward list reversed, and the file player steps,
// seeks and reverses them.
#include "codec/ffmpeg_tool.h"
#include "tests/tools/vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace vqtooltest;

namespace {

struct EsCase {
    const char* name;
    const char* encode; // ffmpeg arguments after the source; empty: a shared AVS stream
    const char* container; // what vqtool info calls the content
    int packetSize = 188; // transport streams: rewritten with 204-byte packets
};

const EsCase kCases[] = {
    {"clip.h264", "-c:v libx264 -bf 2 -g 12 -f h264", "h264"},
    {"pyramid.h264", "-c:v libx264 -bf 3 -x264opts b-pyramid=normal -g 12 -f h264", "h264"},
    {"clip.hevc", "-c:v libx265 -x265-params log-level=none:bframes=2:b-pyramid=0 -g 12 -f hevc", "h265"},
    {"clip.m2v", "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video", "mpegvideo"},
    {"clip.m1v", "-c:v mpeg1video -bf 2 -g 12 -f mpeg1video", "mpegvideo"},
    {"clip.m4v", "-c:v mpeg4 -bf 1 -g 12 -f m4v", "m4v"},
    {"cif_ipb_qp30.avs", "", "avs"},
    {"h264.ts", "-c:v libx264 -bf 2 -g 12 -f mpegts", "ts"},
    {"pyramid.ts", "-c:v libx264 -bf 3 -x264opts b-pyramid=normal -g 12 -f mpegts", "ts"},
    {"mpeg2.ts", "-c:v mpeg2video -bf 2 -g 12 -f mpegts", "ts"},
    {"hevc.ts", "-c:v libx265 -x265-params log-level=none:bframes=2:b-pyramid=0 -g 12 -f mpegts", "ts"},
    {"bdav.m2ts", "-c:v libx264 -bf 2 -g 12 -f mpegts", "ts"}, // ffmpeg writes .m2ts with 192-byte packets
    {"parity.ts", "-c:v mpeg2video -bf 2 -g 12 -f mpegts", "ts", 204},
};

// A 188-byte transport stream rewritten with 16 parity bytes after every
// packet.
bool repack(const std::string& path, int packetSize)
{
    std::ifstream in(path, std::ios::binary);
    const std::string ts((std::istreambuf_iterator<char>(in)), {});
    std::string out;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        out += ts.substr(at, 188);
        out += std::string(static_cast<size_t>(packetSize - 188), '\x5A');
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    return static_cast<bool>(file);
}

// The fourth column of vqtool's md5 lines, or the sixth field of ffmpeg's
// framemd5 lines.
std::vector<std::string> column(const std::string& text, char separator, size_t at)
{
    std::vector<std::string> out;
    for (const std::string& line : lines(text)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, separator)) {
            field.erase(std::remove(field.begin(), field.end(), ' '), field.end());
            if (!field.empty())
                fields.push_back(field);
        }
        if (fields.size() > at)
            out.push_back(fields[at]);
    }
    return out;
}

class DirectPlayback : public ::testing::TestWithParam<EsCase> {
protected:
    void SetUp() override
    {
        const EsCase& c = GetParam();
        // A name that says nothing about the content: it is found by its bytes.
        path = dir.File(std::string("renamed_") + c.name + ".bin");
        // ffmpeg reads the file under its own name (or, rewritten packets, as made).
        reference = dir.File(c.name);
        if (*c.encode) {
            ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=96x64:rate=25 -t 1.6 "
                                     "-pix_fmt yuv420p " + std::string(c.encode) + " '" + reference + "'"));
        } else {
            ASSERT_TRUE(fixture::Run("cp '" + std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + c.name + "' '" +
                                     reference + "'"));
        }
        ASSERT_TRUE(fixture::Run("cp '" + reference + "' '" + path + "'"));
        if (c.packetSize != 188) {
            ASSERT_TRUE(repack(path, c.packetSize));
        }
    }

    fixture::TempDir dir;
    std::string path;
    std::string reference; // the file ffmpeg decodes
};

TEST_P(DirectPlayback, DecodeAsFFmpegDoesAndReadBothWays)
{
    const ToolRun info = runTool("info '" + path + "'", 60);
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find(std::string("container: ") + GetParam().container), std::string::npos) << info.out;

    const ToolRun decoded = runShell(toolCommand("decode --md5 '" + path + "'", 60));
    ASSERT_EQ(decoded.status, 0);
    const std::string ffmpeg =
        fixture::Capture("ffmpeg -loglevel quiet -i '" + reference + "' -map 0:v -pix_fmt yuv420p -f framemd5 -");
    const std::vector<std::string> ours = column(decoded.out, ' ', 3);
    EXPECT_GE(ours.size(), 20u);
    EXPECT_EQ(ours, column(ffmpeg, ',', 5));

    const ToolRun forward = runShell(toolCommand("frames '" + path + "'", 60));
    const ToolRun backward = runShell(toolCommand("frames --backward '" + path + "'", 60));
    ASSERT_EQ(forward.status, 0);
    ASSERT_EQ(backward.status, 0);
    std::vector<std::string> reversed = lines(forward.out);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(lines(backward.out), reversed);
}

TEST_P(DirectPlayback, TheFilePlayerStepsSeeksAndReverses)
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
    // Three steps forward from the first picture, two back.
    const long frame = shown[1] - shown[0];
    EXPECT_GT(frame, 0);
    EXPECT_EQ(shown[2], shown[0] + 2 * frame);
    EXPECT_EQ(shown[3], shown[1]);
    EXPECT_EQ(shown[4], shown[0]);
    // The seek shows its target, reverse play goes back from there.
    auto seek = std::find(shown.begin() + 5, shown.end(), 800L);
    ASSERT_NE(seek, shown.end()) << run.out;
    for (auto it = seek + 1; it != shown.end(); ++it)
        EXPECT_EQ(*it, *(it - 1) - frame) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectPlayback, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EsCase>& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             }
                             return name;
                         });

} // namespace

namespace {

std::string valueOf(const std::string& out, const std::string& key)
{
    const size_t at = out.find(key + ": ");
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size() + 2;
    return out.substr(from, out.find('\n', from) - from);
}

std::string ffmpegSoundMd5(const std::string& path)
{
    const std::string out = fixture::Capture("ffmpeg -v error -i '" + path + "' -map 0:a:0 -f s16le - | md5sum");
    return out.substr(0, out.find(' '));
}

// The presented timestamps and end events of a scripted play, in order.
std::vector<std::string> presentedAndEnds(const std::string& path, const std::string& script)
{
    const ToolRun run = runShell("VQ_AUDIO=null " +
                                 toolCommand("play '" + path + "' --max-ms 20000 --events --script '" + script + "'", 60));
    std::vector<std::string> out;
    for (const std::string& line : lines(run.out)) {
        std::istringstream in(line);
        long ms = 0;
        std::string what, timestamp;
        if (!(in >> ms >> what))
            continue;
        if (what == "present" && in >> timestamp)
            out.push_back(timestamp);
        else if (what == "end")
            out.push_back("end");
    }
    out.push_back("status " + std::to_string(run.status));
    return out;
}

} // namespace

// A transport stream's first audio stream, with pictures or alone: its sound
// decodes as ffmpeg decodes it, and it is described.
TEST(TransportStreamSound, DecodesAsFFmpegDoes)
{
    struct Case {
        const char* name;
        const char* video; // ffmpeg input, "" for sound alone
        const char* videoCodec;
        const char* audio;
        const char* codec;
    };
    const char* pictures = "-f lavfi -i testsrc2=size=96x64:rate=30000/1001";
    const char* h264 = "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p";
    const Case cases[] = {
        {"mp2", pictures, h264, "-c:a mp2", "MPA"},
        {"adts", pictures, h264, "-c:a aac", "AAC"},
        {"ac3", pictures, h264, "-c:a ac3", "AC3"},
        {"latm_alone", "", "", "-c:a aac -mpegts_flags latm", "LATM"},
        {"ac3_alone", "", "", "-c:a ac3 -ac 1", "AC3"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.File(std::string(c.name) + ".ts");
        ASSERT_TRUE(fixture::Run(std::string("ffmpeg -v error ") + c.video +
                                 " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 " + c.videoCodec + " " + c.audio +
                                 " -f mpegts '" + path + "'"));
        const ToolRun info = runTool("info '" + path + "'", 60);
        ASSERT_EQ(info.status, 0) << c.name << info.out;
        EXPECT_EQ(valueOf(info.out, "audio").rfind("codec=" + std::string(c.codec) + " ", 0), 0u) << c.name << info.out;
        EXPECT_EQ(valueOf(info.out, "video").empty(), c.video[0] == '\0') << c.name << info.out;
        const ToolRun sound = runTool("decode --audio '" + path + "'", 60);
        EXPECT_EQ(sound.status, 0) << c.name;
        EXPECT_EQ(valueOf(sound.out, "audio_md5"), ffmpegSoundMd5(path)) << c.name;
    }
}

// A transport or program stream without pictures plays its sound in the
// file player, every sample of it as ffmpeg decodes it (the last ones short
// of a sink chunk too).
TEST(TransportStreamSound, SoundAlonePlays)
{
    struct Case {
        const char* name;
        const char* encode;
    };
    const Case cases[] = {
        {"alone.ts", "-c:a mp2 -f mpegts"},
        {"alone.mpg", "-c:a mp2 -f mpeg"},
        {"alone.vob", "-c:a ac3 -f vob"},
    };
    fixture::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 " +
                                 std::string(c.encode) + " '" + path + "'"));
        const ToolRun info = runTool("info '" + path + "'", 60);
        ASSERT_EQ(info.status, 0) << info.out;
        EXPECT_TRUE(valueOf(info.out, "video").empty()) << info.out;
        const std::string wav = dir.File(std::string(c.name) + ".wav");
        const ToolRun run = runTool("play '" + path + "' --max-ms 10000 --audio wav:" + wav, 60);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::string playedRaw = dir.File(std::string(c.name) + ".played");
        const std::string expectedRaw = dir.File(std::string(c.name) + ".expected");
        ASSERT_TRUE(fixture::Run("ffmpeg -v error -i '" + wav + "' -f s16le '" + playedRaw + "' && ffmpeg -v error -i '" +
                                 path + "' -map 0:a:0 -f s16le '" + expectedRaw + "'"));
        const std::vector<uint8_t> expected = fixture::ReadFile(expectedRaw);
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(fixture::ReadFile(playedRaw) == expected);
    }
}

// Recordings joined one after the other (the clock starts again in each)
// play on one clock: every picture and all the sound as ffmpeg decodes them,
// no time given twice, and the duration of all of them.
TEST(TransportStreamSound, JoinedRecordingsPlayOnOneClock)
{
    fixture::TempDir dir;
    const std::string one = dir.File("one.ts");
    const std::string joined = dir.File("joined.ts");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi"
                             " -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -g 12 -bf 2"
                             " -pix_fmt yuv420p -c:a aac -f mpegts '" + one + "' && cat '" + one + "' '" + one +
                             "' '" + one + "' > '" + joined + "'"));
    const ToolRun decoded = runShell(toolCommand("decode --md5 '" + joined + "'", 60));
    ASSERT_EQ(decoded.status, 0);
    const std::string ffmpeg =
        fixture::Capture("ffmpeg -loglevel quiet -i '" + joined + "' -map 0:v -pix_fmt yuv420p -f framemd5 -");
    EXPECT_EQ(column(decoded.out, ' ', 3), column(ffmpeg, ',', 5));
    EXPECT_EQ(valueOf(runTool("decode --audio '" + joined + "'", 60).out, "audio_md5"), ffmpegSoundMd5(joined));

    std::vector<long> times;
    for (const std::string& line : lines(runTool("frames '" + joined + "'", 60).out)) {
        std::istringstream in(line);
        long position = 0, type = 0, timestamp = 0;
        if (in >> position >> type >> timestamp && type != 32)
            times.push_back(timestamp);
    }
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 150u);
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
    const long duration = std::atol(valueOf(runTool("info '" + joined + "'", 60).out, "duration_ms").c_str());
    EXPECT_GE(duration, 3 * 1960L);
    EXPECT_LE(duration, 3 * 2000L + 40);
}

// Every trick-play mode presents the same pictures on a transport stream
// (with sound that the muxer puts after its pictures) as on its VQG
// conversion.
TEST(TransportStreamTrickPlay, PresentsAsItsVqgTwin)
{
    fixture::TempDir dir;
    const std::string ts = dir.File("twin.ts");
    ASSERT_TRUE(fixture::Run("ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -f lavfi"
                             " -i sine=frequency=440:sample_rate=48000 -t 1.2 -c:v libx264 -g 12 -bf 2"
                             " -pix_fmt yuv420p -c:a aac -f mpegts '" + ts + "'"));
    ASSERT_EQ(runTool("convert '" + ts + "'", 60).status, 0);
    const std::string vqg = ts + ".vqg";
    const char* scripts[] = {
        "pause;step;step;step;stepback;stepback;stepback;stepback",
        "pause;seek 800;step;stepback;stepback;seek 300;stepback",
        "pause;seek 800;reverse;waitend",
        "pause;seek 500;fast 2;waitend",
        "pause;seek 600;slow 2;waitend",
        "pause;seek 5000;stepback;stepback;step;step;step",
        "pause;seek 900;rfast 2;waitend",
        "play;waitend;stepback;stepback",
    };
    for (const char* script : scripts) {
        const std::vector<std::string> twin = presentedAndEnds(vqg, script);
        EXPECT_GE(twin.size(), 3u) << script;
        EXPECT_EQ(presentedAndEnds(ts, script), twin) << script;
    }
}

TEST(ElementaryStreamLookAlikes, MatroskaWithMpeg4VideoIsNotTakenForAvs)
{
    fixture::TempDir dir;
    const std::string path = dir.File("visual.avs");
    ASSERT_TRUE(fixture::Run("ffmpeg -loglevel quiet -y -f lavfi -i testsrc=size=96x64:rate=25 -t 0.6 "
                             "-c:v mpeg4 -f matroska '" + path + "'"));
    const ToolRun decoded = runTool("decode '" + path + "'", 60);
    EXPECT_EQ(decoded.status, 0) << decoded.out;
    EXPECT_NE(decoded.out.find("pictures: 15"), std::string::npos) << decoded.out;
}
