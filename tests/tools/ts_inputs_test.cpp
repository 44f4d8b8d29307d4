// Transport streams as other producers write them, made from ffmpeg's by
// editing their packets (H.264, MPEG-2, interlaced MPEG-2 of frame pictures
// with top_field_first and of field pictures): `vqtool convert` + `decode
// --md5` must give ffmpeg's pictures of the unedited file (of the edited one
// where the edit loses pictures), and `vqtool stream` must present them all
// and end.
#include "codec/ffmpeg_tool.h"
#include "codec/mpeg2_field_stream.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Packets = std::vector<Bytes>;

constexpr int kFrames = 30;
constexpr int32_t kVideoPid = 0x100;
constexpr size_t kPacket = 188;

int32_t pidOf(const Bytes& p)
{
    return ((p[1] & 0x1F) << 8) | p[2];
}

size_t payloadOf(const Bytes& p)
{
    return (p[3] & 0x20) ? 5 + p[4] : 4;
}

Bytes& firstVideoPes(Packets& packets)
{
    for (Bytes& p : packets)
        if (pidOf(p) == kVideoPid && (p[1] & 0x40))
            return p;
    return packets.front();
}

struct Edit {
    const char* name;
    std::function<void(Packets&)> apply;
    size_t unitPrefix = 0; // bytes before each packet
    size_t unitSuffix = 0; // bytes after each packet
    bool losesPictures = false; // ffmpeg's decode of the edited file is expected
};

const Edit kEdits[] = {
    // The first video PES carries no PTS (its flags cleared, the header
    // length kept).
    {"no_first_pts", [](Packets& packets) { firstVideoPes(packets)[payloadOf(firstVideoPes(packets)) + 7] &= 0x3F; }},
    // The first video PES says it holds 2 bytes (an overflowed length).
    {"pes_length_2",
     [](Packets& packets) {
         Bytes& p = firstVideoPes(packets);
         p[payloadOf(p) + 4] = 0;
         p[payloadOf(p) + 5] = 2;
     }},
    // The tables written first (SDT, PAT, PMT) come after half the file.
    {"tables_late",
     [](Packets& packets) {
         Packets tables, rest;
         for (size_t k = 0; k < packets.size(); ++k)
             (k < 3 && pidOf(packets[k]) != kVideoPid ? tables : rest).push_back(packets[k]);
         rest.insert(rest.begin() + static_cast<long>(rest.size() / 2), tables.begin(), tables.end());
         packets = rest;
     }},
    // BDAV (.m2ts): a 4-byte time code before each packet.
    {"bdav_192", [](Packets&) {}, 4, 0},
    // 16 Reed-Solomon bytes after each packet.
    {"rs_204", [](Packets&) {}, 0, 16},
    // A capture that starts inside a group of pictures: the first video PES
    // (the key frame with the first sequence header) is cut away.
    {"starts_in_a_group",
     [](Packets& packets) {
         Packets kept;
         int starts = 0;
         for (const Bytes& p : packets) {
             if (pidOf(p) == kVideoPid && (p[1] & 0x40))
                 ++starts;
             if (pidOf(p) != kVideoPid || starts != 1)
                 kept.push_back(p);
         }
         packets = kept;
     },
     0, 0, true},
};

struct Source {
    const char* name;
    const char* codec;
};

const Source kSources[] = {
    {"h264", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p"},
    {"mpeg2", "-c:v mpeg2video -bf 2 -g 12"},
    {"mpeg2_tff", "-c:v mpeg2video -bf 2 -g 12 -flags +ildct+ilme -top 1"},
    {"mpeg2_fields", nullptr}, // Mpeg2FieldStream, put into a transport stream by ffmpeg
};

const char* const kTransport = " -pat_period 100 -sdt_period 100 -f mpegts ";

// The source's transport stream; false without the ffmpeg tool.
bool makeSource(const Source& source, const fixture::TempDir& dir, const std::string& path)
{
    if (source.codec)
        return fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 -frames:v " +
                            std::to_string(kFrames) + " " + source.codec + kTransport + "'" + path + "'");
    const std::string elementary = dir.File("fields.m2v");
    const Bytes bytes = fixture::Mpeg2FieldStream(96, 64, 4);
    std::ofstream(elementary, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return fixture::Run("ffmpeg -v error -fflags +genpts -r 25 -i '" + elementary + "' -c copy" +
                        kTransport + "'" + path + "'");
}

std::vector<std::string> decodedMd5s(const std::string& vqg)
{
    std::istringstream lines(
        fixture::Capture(std::string(VQ_BINARY_DIR) + "/tools/vqtool decode '" + vqg + "' --md5"));
    std::vector<std::string> md5s;
    std::string timestamp, width, height, md5;
    while (lines >> timestamp >> width >> height >> md5)
        md5s.push_back(md5);
    return md5s;
}

void writeEdited(const std::string& from, const std::string& to, const Edit& edit)
{
    const Bytes bytes = fixture::ReadFile(from);
    Packets packets;
    for (size_t at = 0; at + kPacket <= bytes.size(); at += kPacket)
        packets.emplace_back(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kPacket));
    edit.apply(packets);
    std::ofstream out(to, std::ios::binary);
    uint32_t timeCode = 0;
    for (const Bytes& p : packets) {
        Bytes prefix(edit.unitPrefix);
        for (size_t k = 0; k < prefix.size(); ++k)
            prefix[k] = uint8_t(timeCode >> (8 * (prefix.size() - 1 - k)));
        timeCode += 1234;
        out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<long>(prefix.size()));
        out.write(reinterpret_cast<const char*>(p.data()), static_cast<long>(p.size()));
        const Bytes suffix(edit.unitSuffix, 0x5A);
        out.write(reinterpret_cast<const char*>(suffix.data()), static_cast<long>(suffix.size()));
    }
}

class TransportStreamInputs : public ::testing::TestWithParam<Source> {};

TEST_P(TransportStreamInputs, EveryPictureConvertedAndStreamed)
{
    const Source& source = GetParam();
    fixture::TempDir dir;
    const std::string original = dir.File(std::string(source.name) + ".ts");
    if (!makeSource(source, dir, original))
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const std::vector<std::string> unedited = fixture::FrameMd5s(original);
    ASSERT_GE(unedited.size(), size_t(kFrames) - 2);
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        const std::string input = dir.File(std::string(source.name) + "_" + edit.name + ".ts");
        writeEdited(original, input, edit);
        const std::vector<std::string> expected = edit.losesPictures ? fixture::FrameMd5s(input) : unedited;
        ASSERT_GT(expected.size(), size_t(kFrames) / 2);
        const vqtooltest::ToolRun convert = vqtooltest::runTool("convert '" + input + "'", 60);
        ASSERT_EQ(convert.status, 0) << convert.out;
        EXPECT_EQ(decodedMd5s(input + ".vqg"), expected);
        for (const char* kind : {"file", "realtime"}) {
            const vqtooltest::ToolLines stream =
                vqtooltest::runToolLines("stream '" + input + "' --kind " + kind + " --events", 60);
            EXPECT_EQ(stream.status, 0) << kind;
            const bool ended = std::any_of(stream.lines.begin(), stream.lines.end(), [](const std::string& l) {
                return l.size() > 4 && l.compare(l.size() - 4, 4, " end") == 0;
            });
            EXPECT_TRUE(ended) << kind;
            // The real-time kind may drop pictures when it falls behind.
            if (std::string(kind) == "file")
                EXPECT_EQ(vqtooltest::presented(stream).size(), expected.size());
            else
                EXPECT_FALSE(vqtooltest::presented(stream).empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, TransportStreamInputs, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) { return info.param.name; });

} // namespace
