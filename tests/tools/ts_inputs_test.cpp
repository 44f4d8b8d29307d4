// Transport streams as other producers write them, made from ffmpeg's by
// editing their packets: `vqtool convert` + `decode --md5` must give ffmpeg's
// pictures of the unedited file, and `vqtool stream` must present them all.
#include "codec/ffmpeg_tool.h"
#include "vqtool_run.h"

#include <gtest/gtest.h>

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
};

struct Source {
    const char* name;
    const char* codec;
};

const Source kSources[] = {
    {"h264", "-c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p"},
    {"mpeg2", "-c:v mpeg2video -bf 2 -g 12"},
};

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

TEST(TransportStreamInputs, EveryPictureConvertedAndStreamed)
{
    fixture::TempDir dir;
    for (const Source& source : kSources) {
        const std::string original = dir.File(std::string(source.name) + ".ts");
        if (!fixture::Run("ffmpeg -v error -f lavfi -i testsrc=size=96x64:rate=25 -frames:v " +
                          std::to_string(kFrames) + " " + source.codec +
                          " -pat_period 100 -sdt_period 100 -f mpegts '" + original + "'"))
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const std::vector<std::string> expected = fixture::FrameMd5s(original);
        ASSERT_EQ(expected.size(), size_t(kFrames));
        for (const Edit& edit : kEdits) {
            SCOPED_TRACE(std::string(source.name) + " " + edit.name);
            const std::string input = dir.File(std::string(source.name) + "_" + edit.name + ".ts");
            writeEdited(original, input, edit);
            const vqtooltest::ToolRun convert = vqtooltest::runTool("convert '" + input + "'", 60);
            ASSERT_EQ(convert.status, 0) << convert.out;
            EXPECT_EQ(decodedMd5s(input + ".vqg"), expected);
            const vqtooltest::ToolLines stream = vqtooltest::runToolLines("stream '" + input + "' --events", 60);
            EXPECT_EQ(stream.status, 0);
            EXPECT_EQ(vqtooltest::presented(stream).size(), size_t(kFrames));
        }
    }
}

} // namespace
