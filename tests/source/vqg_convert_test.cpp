// Converting transport streams and raw AVS streams into VQG files, read back
// packet by packet.
#include "source/vqg_convert.h"

#include "codec/ffmpeg_fixture.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"
#include "source/demuxer_ts.h"
#include "source/ts_writer.h"
#include "source/vqg_packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the VQG converters on small inputs and reads the output back to check packets, times,
// formats and error codes. A test writes its input into the fixture's own directory and calls a
// converter, which leaves its output beside the input under the input's path plus .vqg. readVqg
// then walks that file from byte 0 and copies each packet into a ReadPacket, and expectAllPictures
// compares those packets with the stream that went in. The tests that have a decoder at hand go
// one step further and compare the MD5s of the decoded pictures.
struct ReadPacket {
    int32_t type;
    int64_t timestamp;
    int32_t ordinal;
    int32_t flags;
    // Copied out of the parsed packet, because that packet is reused for the next one and is gone
    // when readVqg returns.
    Bytes payload;
    uint32_t videoCodec;
    int32_t width, height, rateMode, rateNumerator, rateDenominator;
};

// Every packet of a VQG file in file order; fails the test on a bad packet.
std::vector<ReadPacket> readVqg(const std::string& path)
{
    const Bytes file = ReadWholeFile(path);
    std::vector<ReadPacket> packets;
    auto packet = std::make_unique<VQGPacket>();
    size_t at = 0;
    while (at < file.size()) {
        // What is left is passed as 32 bits, so the files read here have to stay below 2 GiB.
        const int32_t left = static_cast<int32_t>(file.size() - at);
        // An ASSERT cannot be used in a function that returns a value, so a bad packet is recorded
        // as a failure and the loop goes on to the parser. If the parser refuses it too, the
        // packets read so far are returned.
        EXPECT_EQ(VQGCheckPacket(file.data() + at, left), 1) << "at " << at;
        if (!VQGParsePacket(packet.get(), file.data() + at, left))
            break;
        const VQVideoFormat& v = packet->mediaFormat.video;
        packets.push_back({packet->type, packet->timestamp, packet->ordinal, packet->flags,
                           Bytes(packet->payload.data, packet->payload.data + packet->payload.len),
                           v.codec, v.width, v.height, v.rateMode, v.rateNumerator,
                           v.rateDenominator});
        // The stored length does not count the header, so a packet of length n ends n +
        // kVqgHeaderSize bytes after its start.
        at += VQGReadLength(file.data() + at) + kVqgHeaderSize;
    }
    return packets;
}

// A fresh directory per test for inputs and their outputs.
class VQGConvertTest : public ::testing::Test {
protected:
    // The test's name and the process id keep tests that run at the same time out of each other's
    // files. A directory left over under the same name is removed first, so that exists() cannot
    // see an old output.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::string(VQ_BINARY_DIR) + "/convert-" + info->name() + "-" +
               std::to_string(getpid());
        std::system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str());
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // The ofstream is a temporary, so it is flushed and closed at the end of its statement and the
    // file is complete when the path is returned. A file already there under that name is
    // truncated first.
    std::string put(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return path;
    }
    // The converters write next to their input, so the stream is copied out of the source tree
    // before it is converted.
    std::string copyAvs(const std::string& name)
    {
        return put(name, ReadWholeFile(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name));
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

    std::string dir_;
};

// A raw AVS stream is stamped at 25 pictures a second (fixedRate); a
// transport stream keeps the times of its PTS.
void expectAllPictures(const std::vector<ReadPacket>& packets, const Bytes& stream,
                       int32_t pictures, int32_t width, int32_t height, bool fixedRate = true)
{
    // A failure here ends only this helper, and the calling test goes on. The check also guards
    // packets[0] below, since the callers expect at least 10 pictures.
    ASSERT_EQ(static_cast<int32_t>(packets.size()), pictures);
    const ReadPacket& first = packets[0];
    EXPECT_EQ(first.type, kVQFrameKey);
    EXPECT_EQ(first.ordinal, 0);
    // The three flags together have the value 7, so each of them must be set. Other flags are
    // masked out and may be either way.
    EXPECT_EQ(first.flags & (kVqgFlagMediaFormat | kVqgFlagFrameNumber | kVqgFlagCaptureTime), 7);
    EXPECT_EQ(first.videoCodec, kVQCodecAVS);
    EXPECT_EQ(first.width, width);
    EXPECT_EQ(first.height, height);
    EXPECT_EQ(first.rateMode, 2);
    if (fixedRate) {
        EXPECT_EQ(first.rateNumerator, 25);
        EXPECT_EQ(first.rateDenominator, 1);
    }
    // Packets in decoding order make up the stream; their times are the
    // presentation order at 40 ms a picture.
    Bytes joined;
    std::vector<int64_t> times;
    for (const ReadPacket& p : packets) {
        appendBytes(joined, p.payload);
        times.push_back(p.timestamp);
    }
    // Equal bytes mean that no picture was lost, doubled or moved and that nothing was put between
    // them. Comparing to a bool keeps a mismatch from printing both streams.
    EXPECT_TRUE(joined == stream);
    // B pictures come after their later reference in decoding order, so the times need not rise:
    // 0, 120, 40, 80 is a normal run. Sorted it becomes 0, 40, 80, 120, and a gap or a duplicate
    // shows up at its index.
    std::sort(times.begin(), times.end());
    if (!fixedRate)
        return;
    for (int32_t k = 0; k < pictures; ++k)
        EXPECT_EQ(times[size_t(k)], 40 * k);
}

TEST_F(VQGConvertTest, AvsStreamsKeepEveryPicture)
{
    const std::pair<const char*, int32_t> streams[] = {
        {"qcif_qp63.avs", 10}, {"cif_qp45.avs", 20}, {"320x180_mandel_qp26.avs", 12},
        {"qcif_ipb_qp8.avs", 15}};
    for (const auto& [name, pictures] : streams) {
        const std::string path = copyAvs(name);
        VQGConvertResult result;
        // The output is read back below, so a failed conversion ends the whole test and not just
        // this turn of the loop.
        ASSERT_EQ(VQGConvertFile(path.c_str(), 0, &result), 1) << name;
        EXPECT_EQ(result.error, kVqgConvertOk);
        EXPECT_EQ(result.packets, pictures);
        const Bytes vqg = ReadWholeFile(path + ".vqg");
        EXPECT_EQ(result.bytes, static_cast<int64_t>(vqg.size()));
        // rfind with position 0 matches only at the very start, which tells cif_qp45.avs (352x288)
        // from the qcif names (176x144), where "cif" begins at index 1. The one name that starts
        // with a 3 is the 320x180 stream.
        const bool wide = std::string(name).rfind("cif", 0) == 0;
        const bool mandel = std::string(name)[0] == '3';
        expectAllPictures(readVqg(path + ".vqg"), ReadWholeFile(path), pictures,
                          mandel ? 320 : wide ? 352 : 176, mandel ? 180 : wide ? 288 : 144);
    }
}

TEST_F(VQGConvertTest, RefusesToOverwriteUnlessAsked)
{
    const std::string path = copyAvs("qcif_qp63.avs");
    const std::string output = path + ".vqg";
    // These three bytes stand for an output that is already there. The refused call must leave
    // them exactly as they are.
    put("qcif_qp63.avs.vqg", {1, 2, 3});
    VQGConvertResult result;
    EXPECT_EQ(VQGConvertAVS(path.c_str(), 0, &result), 0);
    EXPECT_EQ(result.error, kVqgConvertOutputExists);
    EXPECT_EQ(ReadWholeFile(output), (Bytes{1, 2, 3}));

    // With the overwrite argument at 1 the same call replaces the file. readVqg parses it from the
    // first byte to the last, so remains of the old content would fail the test.
    EXPECT_EQ(VQGConvertAVS(path.c_str(), 1, &result), 1);
    EXPECT_EQ(result.packets, 10);
    EXPECT_EQ(readVqg(output).size(), 10u);
}

TEST_F(VQGConvertTest, FailuresAreReportedAndLeaveNoOutput)
{
    // One result object serves all the calls, so each call has to set the error anew. It goes from
    // kVqgConvertInputFailed to kVqgConvertNothing and back.
    VQGConvertResult result;
    const std::string missing = dir_ + "/missing.ts";
    EXPECT_EQ(VQGConvertTS(missing.c_str(), 0, &result), 0);
    EXPECT_EQ(result.error, kVqgConvertInputFailed);
    EXPECT_FALSE(exists(missing + ".vqg"));

    // An input that opens but yields no picture is kVqgConvertNothing, while one that cannot be
    // opened is kVqgConvertInputFailed.
    const std::string junk = put("junk.avs", filler(10000));
    EXPECT_EQ(VQGConvertFile(junk.c_str(), 0, &result), 0);
    EXPECT_EQ(result.error, kVqgConvertNothing);
    EXPECT_FALSE(exists(junk + ".vqg"));

    const std::string ts = put("empty.ts", {});
    EXPECT_EQ(VQGConvertFile(ts.c_str(), 0, &result), 0);
    EXPECT_EQ(result.error, kVqgConvertNothing);
    EXPECT_FALSE(exists(ts + ".vqg"));

    const std::string avs = copyAvs("qcif_qp63.avs");
    const std::string noDir = dir_ + "/no/such/dir.avs";
    EXPECT_EQ(VQGConvertAVS(noDir.c_str(), 0, &result), 0);
    EXPECT_EQ(result.error, kVqgConvertInputFailed);
}

// Only files read by position are converted; a FIFO is refused without
// waiting for its writer (an open that waits ends the test by its alarm),
// and nothing is written for any of them.
TEST_F(VQGConvertTest, RefusesInputsThatAreNotFiles)
{
    const std::string fifo = dir_ + "/fifo.ts";
    const std::string zero = dir_ + "/zero.avs";
    const std::string directory = dir_ + "/directory.ts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The name looks like an ordinary AVS file, but the link leads to a device that has no end, so
    // a converter that read up to the end of its input would not come back.
    ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    ::alarm(60);
    for (const std::string& input : {fifo, zero, directory}) {
        // The converters are called through a function pointer, which carries no default
        // arguments, so all five are written out.
        for (auto convert : {VQGConvertFile, VQGConvertTS, VQGConvertAVS}) {
            VQGConvertResult result;
            // Overwriting is allowed here, so a refusal cannot come from an existing output and
            // must come from the input itself.
            EXPECT_EQ(convert(input.c_str(), 1, &result, nullptr, kVQNoFrameLimit), 0) << input;
            EXPECT_EQ(result.error, kVqgConvertInputFailed) << input;
            EXPECT_FALSE(exists(input + ".vqg")) << input;
        }
    }
    ::alarm(0);
}

// A conversion gives up when the first noFrameLimit bytes give no frame;
// the bytes before the stream span several of the converter's reads.
TEST_F(VQGConvertTest, GivesUpWhenTheStartHoldsNoFrame)
{
    const Bytes avs = ReadWholeFile(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/qcif_qp63.avs");
    constexpr int32_t kJunkPackets = 1200; // 225 KiB
    // PID 0x1FFF is the null packet PID of MPEG transport streams, so a reader meets well-formed
    // packets that carry nothing for it.
    TsWriter nulls({});
    for (int32_t k = 0; k < kJunkPackets; ++k)
        nulls.WritePes(0x1FFF, 0xBE, {}, -1);
    TsWriter stream({{0x100, 0x42}});
    stream.WriteTables();
    // The whole stream goes into one PES packet with the PTS 0, so the first picture can only be
    // found behind the junk.
    stream.WritePes(0x100, 0xE0, avs, 0, false);
    // Zeros hold neither the transport sync byte 0x47 nor a start code 00 00 01, so the same run
    // serves as junk in front of a transport stream and in front of a raw AVS stream.
    const Bytes offGrid(kJunkPackets * kVQTSPacketSize, 0);

    using Converter = int32_t (*)(const char*, int32_t, VQGConvertResult*, const VQGConvertProgress*, int64_t);
    const struct {
        const char* name;
        Converter convert;
        Bytes input;
    } cases[] = {
        {"null_packets.ts", VQGConvertFile, concat({nulls.bytes, stream.bytes})},
        {"off_the_grid.ts", VQGConvertTS, concat({offGrid, stream.bytes})},
        {"zeros.avs", VQGConvertFile, concat({offGrid, avs})},
    };
    for (const auto& c : cases) {
        const std::string path = put(c.name, c.input);
        VQGConvertResult result;
        // The limit of 64 * 1024 = 65,536 bytes ends well inside the junk, which is 1200 * 188 =
        // 225,600 bytes long.
        EXPECT_EQ(c.convert(path.c_str(), 1, &result, nullptr, 64 * 1024), 0) << c.name;
        EXPECT_EQ(result.error, kVqgConvertNoFrameFound) << c.name;
        EXPECT_FALSE(exists(path + ".vqg")) << c.name;
        // The default limit lies far beyond these bytes.
        EXPECT_EQ(c.convert(path.c_str(), 1, &result, nullptr, kVQNoFrameLimit), 1) << c.name;
        EXPECT_EQ(result.packets, 10) << c.name;
    }
    // The function sees only the error code, so the text names the default limit and not the 64
    // KiB passed above.
    EXPECT_STREQ(VQGConvertErrorText(kVqgConvertNoFrameFound), "no frame found in the first 64 MiB");
}

TEST_F(VQGConvertTest, ProgressCountsTheInputAndCanCancel)
{
    struct Watch {
        std::vector<std::pair<int64_t, int64_t>> reports;
        bool goOn = true;
    };
    // The lambda captures nothing, so its state has to come in through the user pointer. Its
    // return value decides whether the conversion goes on.
    const auto record = [](void* user, int64_t read, int64_t total) {
        auto* watch = static_cast<Watch*>(user);
        watch->reports.emplace_back(read, total);
        return watch->goOn;
    };
    // Read in several blocks.
    const std::string avs = copyAvs("cif_ipb_qp30.avs");
    const int64_t size = static_cast<int64_t>(ReadWholeFile(avs).size());
    Bytes converted;
    // The order matters: the pass that runs to the end writes the output which the cancelled pass
    // must leave alone.
    for (const bool goOn : {true, false}) {
        Watch watch;
        watch.goOn = goOn;
        const VQGConvertProgress progress{record, &watch};
        VQGConvertResult result;
        // Overwriting is on, because otherwise the second pass would be refused for its existing
        // output before it could be cancelled.
        EXPECT_EQ(VQGConvertFile(avs.c_str(), 1, &result, &progress), goOn ? 1 : 0);
        ASSERT_FALSE(watch.reports.empty());
        EXPECT_EQ(watch.reports.back().second, size);
        if (goOn) {
            EXPECT_EQ(watch.reports.back().first, size);
            // Each report must show more bytes read than the one before, so a report repeated
            // without progress fails too.
            for (size_t i = 1; i < watch.reports.size(); ++i)
                EXPECT_GT(watch.reports[i].first, watch.reports[i - 1].first);
            EXPECT_GT(watch.reports.size(), 2u);
            converted = ReadWholeFile(avs + ".vqg");
            EXPECT_FALSE(converted.empty());
        } else {
            // The output of the first pass stays as it was.
            EXPECT_EQ(watch.reports.size(), 1u);
            EXPECT_EQ(result.error, kVqgConvertCancelled);
            EXPECT_EQ(ReadWholeFile(avs + ".vqg"), converted);
        }
    }
}

TEST_F(VQGConvertTest, AvsLeavesOutHugeFramesAndStartsAtTheFirstKeyFrame)
{
    const Bytes seq = avsSequenceHeader(176, 144, 3);
    // 3 << 20 is 3 MiB for a single picture, which is too large to be kept.
    const Bytes huge = avsPicture('P', 3 << 20);
    const Bytes p2 = avsPicture('P', 40), b = avsPicture('B', 30);
    const Bytes stream = concat({avsPicture('P'), avsPicture('B'), seq, avsPicture('I'), huge,
                                 avsPicture('B'), p2, b});
    const std::string path = put("huge.avs", stream);
    VQGConvertResult result;
    ASSERT_EQ(VQGConvertAVS(path.c_str(), 0, &result), 1);
    const auto packets = readVqg(path + ".vqg");
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(packets[0].type, kVQFrameKey);
    // Numbering starts at the first packet written, so the two dropped pictures do not count.
    EXPECT_EQ(packets[0].ordinal, 0);
    EXPECT_EQ(packets[0].payload, concat({seq, avsPicture('I')}));
    EXPECT_EQ(packets[1].payload, avsPicture('B'));
    EXPECT_EQ(packets[2].payload, p2);
    EXPECT_EQ(packets[3].payload, b);
}

TEST_F(VQGConvertTest, AvsInATransportStream)
{
    const Bytes avs = ReadWholeFile(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/cif_qp45.avs");
    TsWriter writer({{0x100, 0x42}});
    writer.WriteTables();
    int64_t pts = 0;
    // A step of 3600 ticks of the 90 kHz clock is 40 ms. The cuts ignore picture borders, so the
    // converter has to join the pieces again; min() keeps the last, shorter piece inside the
    // stream.
    for (size_t at = 0; at < avs.size(); at += 2000, pts += 3600)
        writer.WritePes(0x100, 0xE0,
                        Bytes(avs.begin() + long(at), avs.begin() + long(std::min(avs.size(), at + 2000))),
                        pts, false);
    const std::string path = put("avs.ts", writer.bytes);
    VQGConvertResult result;
    ASSERT_EQ(VQGConvertFile(path.c_str(), 0, &result), 1);
    // The PES packets cut the stream every 2000 bytes, so their times are
    // not the pictures' own.
    expectAllPictures(readVqg(path + ".vqg"), avs, 20, 352, 288, false);
}

TEST_F(VQGConvertTest, TransportStreamsDecodeToFfmpegsPictures)
{
    struct Case {
        const char* name;
        const char* arguments;
        AVCodecID decoder;
        uint32_t codec;
    };
    // Both streams last two seconds at 25 pictures a second and use B pictures, so decoding order
    // and display order differ. The second also has an audio track beside the video.
    const Case cases[] = {
        {"conv_h264.ts",
         "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p -g 12 "
         "-bf 2 -f mpegts",
         AV_CODEC_ID_H264, kVQCodecH264},
        {"conv_mpeg2.ts",
         "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i sine -t 2 -c:v mpeg2video -g 12 "
         "-bf 2 -c:a mp2 -f mpegts",
         AV_CODEC_ID_MPEG2VIDEO, kVQCodecMPG2},
    };
    for (const Case& c : cases) {
        const std::string fixture = FfmpegFixture(c.name, c.arguments);
        if (fixture.empty())
            GTEST_SKIP() << "the ffmpeg tool is not available";
        // The fixture is copied so that the output lands in the test's own directory and not
        // beside the fixture.
        const std::string path = put(c.name, ReadWholeFile(fixture));
        VQGConvertResult result;
        ASSERT_EQ(VQGConvertFile(path.c_str(), 0, &result), 1) << c.name;
        const auto packets = readVqg(path + ".vqg");
        EXPECT_EQ(result.packets, static_cast<int32_t>(packets.size()));
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets[0].videoCodec, c.codec);
        EXPECT_EQ(packets[0].width, 176);
        EXPECT_EQ(packets[0].height, 144);
        EnginePictureMd5 decoder(c.codec);
        ASSERT_TRUE(decoder.ok());
        for (const ReadPacket& p : packets)
            decoder.Decode(p.payload.data(), static_cast<int32_t>(p.payload.size()));
        // The decoder may still hold pictures back for reordering. Without draining it the list of
        // MD5s would end too early.
        decoder.Drain();
        EXPECT_EQ(decoder.md5s(), FfmpegFrameMd5(fixture)) << c.name;
    }
}

TEST_F(VQGConvertTest, DamagedTransportStreamStillConverts)
{
    const std::string fixture = FfmpegFixture(
        "conv_h264.ts", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 "
                        "-pix_fmt yuv420p -g 12 -bf 2 -f mpegts");
    if (fixture.empty())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    // The erased range is 50 - 17 = 33 bytes, so packet 100 shrinks to 155 bytes and the packets
    // after it start 33 bytes early. The reader has to find the 188-byte grid again.
    Bytes stream = ReadWholeFile(fixture);
    // Bytes lost in the middle: the packets after them are out of place.
    stream.erase(stream.begin() + 188 * 100 + 17, stream.begin() + 188 * 100 + 50);
    const std::string path = put("damaged.ts", stream);
    VQGConvertResult result;
    ASSERT_EQ(VQGConvertTS(path.c_str(), 0, &result), 1);
    // Two seconds at 25 pictures a second are 50 pictures, so the damage may cost five of them at
    // most.
    EXPECT_GE(result.packets, 45);
}

} // namespace

namespace {

// Each line of the file holds a picture index and an MD5, and the index is read only to be
// dropped. A file that cannot be opened gives an empty list.
std::vector<std::string> expectedMd5s(const std::string& stream)
{
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + stream + ".expected.md5");
    std::vector<std::string> md5s;
    std::string index, md5;
    while (in >> index >> md5)
        md5s.push_back(md5);
    return md5s;
}

TEST_F(VQGConvertTest, AvsConversionsDecodeToTheExpectedPictures)
{
    // A decoder made only for this question tells whether the engine can decode AVS at all.
    if (!EnginePictureMd5(kVQCodecAVS).ok())
        GTEST_SKIP() << "no AVS decoder in the engine yet";
    for (const char* name : {"qcif_qp63", "cif_qp45", "320x180_mandel_qp26"}) {
        const Bytes avs = ReadWholeFile(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/" + name + ".avs");
        TsWriter writer({{0x100, 0x42}});
        writer.WriteTables();
        int64_t pts = 0;
        for (size_t at = 0; at < avs.size(); at += 3000, pts += 3600)
            writer.WritePes(0x100, 0xE0,
                            Bytes(avs.begin() + long(at), avs.begin() + long(std::min(avs.size(), at + 3000))),
                            pts);
        // The same pictures go in once raw and once cut into PES packets, and both outputs must
        // decode to the same MD5s.
        for (const std::string& input : {put(std::string(name) + ".avs", avs),
                                          put(std::string(name) + ".ts", writer.bytes)}) {
            ASSERT_EQ(VQGConvertFile(input.c_str()), 1) << input;
            EnginePictureMd5 decoder(kVQCodecAVS);
            for (const ReadPacket& p : readVqg(input + ".vqg"))
                decoder.Decode(p.payload.data(), static_cast<int32_t>(p.payload.size()));
            decoder.Drain();
            EXPECT_EQ(decoder.md5s(), expectedMd5s(name)) << input;
        }
    }
}

} // namespace

namespace {

// Times come from the PTS, relative to the first, across the wrap of the
// 33-bit PTS; a picture without a PTS is placed by its presentation-order
// number at the rate measured from the others (12.5 frames a second here,
// declared as 25/2).
TEST_F(VQGConvertTest, TransportStreamTimesFollowThePts)
{
    constexpr int64_t kPeriod = int64_t(1) << 33;
    constexpr int32_t kPictures = 16;
    constexpr int64_t kStep = 7200; // 80 ms
    TsWriter writer({{0x100, 0x1B}});
    writer.WriteTables();
    // Starting five steps before the wrap gives picture 4 the PTS 2^33 - 7200 and picture 5 the
    // PTS 0.
    const int64_t start = kPeriod - 5 * kStep;
    for (int32_t k = 0; k < kPictures; ++k) {
        const Bytes unit = k == 0 ? concat({h264Aud(), h264Sps(), h264Pps(), h264Slice('I', 0, 50)})
                                  : concat({h264Aud(), h264Slice('P', 0, 20 + k)});
        // Picture 7 is written without a PTS, so its expected time, 7 * 80 = 560 ms, has to be
        // worked out by the converter.
        writer.WritePes(0x100, 0xE0, unit, k == 7 ? -1 : (start + k * kStep) % kPeriod);
    }
    const std::string path = put("times.ts", writer.bytes);
    VQGConvertResult result;
    ASSERT_EQ(VQGConvertFile(path.c_str(), 0, &result), 1);
    const std::vector<ReadPacket> packets = readVqg(path + ".vqg");
    ASSERT_EQ(packets.size(), size_t(kPictures));
    EXPECT_EQ(packets[0].rateNumerator, 25);
    EXPECT_EQ(packets[0].rateDenominator, 2);
    // The expected times run 0, 80, ... 1200 with no jump at picture 5, where the PTS wraps, and
    // no gap at picture 7.
    for (int32_t k = 0; k < kPictures; ++k)
        EXPECT_EQ(packets[size_t(k)].timestamp, 80 * k) << k;
}

} // namespace
