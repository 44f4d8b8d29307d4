// PES cutting and PTS bookkeeping of the systems layer, driven through the
// transport-stream demuxer with hand-built streams.
#include "source/demuxer_ts.h"

#include "codec/parser_avs.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"
#include "source/ts_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

constexpr int32_t kVideoPid = 0x100;

struct Out {
    Bytes bytes;
    int32_t type;
    int64_t timestamp;
    int32_t index;
};

std::vector<Out> demuxAll(const Bytes& stream, bool flush = true)
{
    VQPlayerDemuxerTS demuxer;
    std::vector<Out> out;
    VQPacket frame;
    for (size_t at = 0; at < stream.size(); at += kVQTSPacketSize) {
        EXPECT_EQ(demuxer.PutData(stream.data() + at, kVQTSPacketSize), 1);
        while (demuxer.GetFrame(&frame))
            out.push_back({Bytes(frame.payload.data, frame.payload.data + frame.payload.len),
                           frame.type, frame.timestamp, frame.index});
    }
    if (flush) {
        demuxer.Flush();
        while (demuxer.GetFrame(&frame))
            out.push_back({Bytes(frame.payload.data, frame.payload.data + frame.payload.len),
                           frame.type, frame.timestamp, frame.index});
    }
    return out;
}

// An H.264 stream of one IDR and P frames, each access unit in its own PES.
std::vector<Bytes> h264AccessUnits(int count)
{
    std::vector<Bytes> units;
    units.push_back(concat({h264Aud(), h264Sps(), h264Pps(), h264Slice('I', 0, 50)}));
    for (int k = 1; k < count; ++k)
        units.push_back(concat({h264Aud(), h264Slice('P', 0, 20 + k)}));
    return units;
}

TEST(Demuxer13818, UnboundedAndBoundedPesPacketsGiveEveryFrame)
{
    for (bool bounded : {false, true}) {
        const auto units = h264AccessUnits(6);
        TsWriter writer({{kVideoPid, 0x1B}});
        writer.WriteTables();
        for (size_t k = 0; k < units.size(); ++k)
            writer.WritePes(kVideoPid, 0xE0, units[k], 900000 + 3600 * int64_t(k), bounded);
        const auto out = demuxAll(writer.bytes);
        ASSERT_EQ(out.size(), units.size()) << bounded;
        EXPECT_EQ(out[0].bytes, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 50)}));
        EXPECT_EQ(out[0].type, kVQFrameKey);
        for (size_t k = 1; k < units.size(); ++k) {
            EXPECT_EQ(out[k].bytes, h264Slice('P', 0, 20 + int32_t(k))) << k;
            EXPECT_EQ(out[k].type, kVQFramePredicted);
            EXPECT_EQ(out[k].index, int32_t(k));
        }
        // Times are relative to the first PTS: a frame comes out when the
        // packet after it arrives, and carries that packet's time.
        EXPECT_EQ(out[0].timestamp, 40);
        EXPECT_EQ(out[2].timestamp, 120);
    }
}

TEST(Demuxer13818, TimestampsAreNeverNegativeAndVideoBeforeTheFirstPtsIsKept)
{
    const auto units = h264AccessUnits(5);
    TsWriter writer({{kVideoPid, 0x1B}});
    writer.WriteTables();
    writer.WritePes(kVideoPid, 0xE0, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 9)}), -1);
    writer.WritePes(kVideoPid, 0xE0, units[0], 90000);
    writer.WritePes(kVideoPid, 0xE0, units[1], 90000 - 7200); // earlier than the first
    writer.WritePes(kVideoPid, 0xE0, units[2], -1); // keeps the last PTS
    writer.WritePes(kVideoPid, 0xE0, units[3], 90000 + 3600);
    const auto out = demuxAll(writer.bytes);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0].bytes, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 9)}));
    EXPECT_EQ(out[0].type, kVQFrameKey);
    EXPECT_EQ(out[1].bytes, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 50)}));
    for (const Out& o : out)
        EXPECT_GE(o.timestamp, 0);
    EXPECT_EQ(out.back().timestamp, 40);
}

// A PES packet length that disagrees with the data (one that overflowed on a
// large picture) is taken as unbounded: the packet runs to the next one.
TEST(Demuxer13818, APesLengthShorterThanTheDataIsUnbounded)
{
    const auto units = h264AccessUnits(4);
    TsWriter writer({{kVideoPid, 0x1B}});
    writer.WriteTables();
    const size_t first = writer.bytes.size();
    for (size_t k = 0; k < units.size(); ++k)
        writer.WritePes(kVideoPid, 0xE0, units[k], 900000 + 3600 * int64_t(k));
    // The first PES packet says it holds 2 bytes.
    const uint8_t* packet = writer.bytes.data() + first;
    const size_t payload = first + ((packet[3] & 0x20) ? 5 + packet[4] : 4);
    ASSERT_EQ(writer.bytes[payload + 3], 0xE0);
    writer.bytes[payload + 4] = 0x00;
    writer.bytes[payload + 5] = 0x02;
    const auto out = demuxAll(writer.bytes);
    ASSERT_EQ(out.size(), units.size());
    EXPECT_EQ(out[0].bytes, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 50)}));
}

// Packets of a PID the PMT names later (a group sent before the first PAT
// and PMT) are kept and read once it does; null packets are not kept.
TEST(Demuxer13818, PacketsBeforeThePatAndPmtAreReadOnceTheyCome)
{
    const auto units = h264AccessUnits(6);
    TsWriter writer({{kVideoPid, 0x1B}});
    const Bytes nullPacket = concat({{0x47, 0x1F, 0xFF, 0x10}, Bytes(184, 0xFF)});
    for (size_t k = 0; k < units.size(); ++k) {
        if (k == 3)
            writer.WriteTables();
        appendBytes(writer.bytes, nullPacket);
        writer.WritePes(kVideoPid, 0xE0, units[k], 900000 + 3600 * int64_t(k));
    }
    const auto out = demuxAll(writer.bytes);
    ASSERT_EQ(out.size(), units.size());
    EXPECT_EQ(out[0].bytes, concat({h264Sps(), h264Pps(), h264Slice('I', 0, 50)}));
    for (size_t k = 1; k < units.size(); ++k)
        EXPECT_EQ(out[k].bytes, h264Slice('P', 0, 20 + int32_t(k))) << k;
}

TEST(Demuxer13818, TimeRunsOnAcrossTheWrapOfThe33BitPts)
{
    constexpr int64_t kPeriod = int64_t(1) << 33;
    const auto units = h264AccessUnits(6);
    struct Case {
        const char* name;
        std::vector<int64_t> pts90k;
        std::vector<int64_t> expected; // times of the frames handed out
    };
    const Case cases[] = {
        // Three frames before the wrap, three after: 40 ms apart throughout.
        // (A frame carries the time of the packet after its own.)
        {"wrap", {kPeriod - 7200, kPeriod - 3600, 0, 3600, 7200, 10800}, {40, 80, 120, 160, 200, 200}},
        // Starting just after a wrap, a late packet from before it is not
        // 26.5 hours ahead; it is earlier than the first, so time 0.
        {"late", {1800, 5400, kPeriod - 1800, 9000, 12600, 16200}, {40, 0, 80, 120, 160, 160}},
    };
    for (const Case& c : cases) {
        TsWriter writer({{kVideoPid, 0x1B}});
        writer.WriteTables();
        for (size_t k = 0; k < units.size(); ++k)
            writer.WritePes(kVideoPid, 0xE0, units[k], c.pts90k[k] % kPeriod);
        const auto out = demuxAll(writer.bytes);
        std::vector<int64_t> times;
        for (const Out& o : out)
            times.push_back(o.timestamp);
        EXPECT_EQ(times, c.expected) << c.name;
    }
}

TEST(Demuxer13818, StartCodesInsideABoundedPayloadAreNotBoundaries)
{
    // A byte run inside a picture that looks like the start of a PES packet.
    const Bytes seq = avsSequenceHeader(176, 144, 3);
    const Bytes p = concat({avsPicture('P', 8), {0x00, 0x00, 0x01, 0xE0, 0x12, 0x34}, filler(30)});
    const Bytes stream = concat({seq, avsPicture('I'), p, avsPicture('B')});
    TsWriter writer({{kVideoPid, 0x42}});
    writer.WriteTables();
    writer.WritePes(kVideoPid, 0xE0, concat({seq, avsPicture('I')}), 0);
    writer.WritePes(kVideoPid, 0xE0, p, 3600);
    writer.WritePes(kVideoPid, 0xE0, avsPicture('B'), 7200);
    const auto out = demuxAll(writer.bytes);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].bytes, p);
    Bytes joined;
    for (const Out& o : out)
        appendBytes(joined, o.bytes);
    EXPECT_EQ(joined, stream);
}

TEST(Demuxer13818, AvsStreamInATransportStream)
{
    std::ifstream in(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/cif_qp45.avs", std::ios::binary);
    const Bytes avs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(avs.empty());
    TsWriter writer({{0x1E1, 0x0F}, {kVideoPid, 0x42}});
    writer.WriteTables();
    // PES packets of arbitrary size: the parser finds the pictures inside.
    int64_t pts = 0;
    for (size_t at = 0; at < avs.size(); at += 1500, pts += 3600) {
        const Bytes piece(avs.begin() + long(at), avs.begin() + long(std::min(avs.size(), at + 1500)));
        writer.WritePes(kVideoPid, 0xE0, piece, pts, (at / 1500) % 2 == 0);
        if (at % 15000 == 0)
            writer.WriteTables();
    }
    const auto out = demuxAll(writer.bytes);
    ASSERT_EQ(out.size(), 20u);
    Bytes joined;
    std::vector<int32_t> indices;
    for (const Out& o : out) {
        appendBytes(joined, o.bytes);
        indices.push_back(o.index);
    }
    EXPECT_EQ(joined, avs);
    std::sort(indices.begin(), indices.end());
    for (int32_t k = 0; k < 20; ++k)
        EXPECT_EQ(indices[size_t(k)], k);
    EXPECT_EQ(out[0].type, kVQFrameKey);

    // Without the end-of-stream flush the pictures still held are missing.
    EXPECT_LT(demuxAll(writer.bytes, false).size(), 20u);
}

} // namespace

namespace {

// A video frame takes the PTS of the PES packet it began in, though it comes
// out only once the next packet arrived; a packet without a PTS gives its
// frame none.
TEST(Demuxer13818, EachVideoFrameCarriesItsOwnPts)
{
    const auto units = h264AccessUnits(5);
    const int64_t pts[] = {90000, 90000 + 3 * 3600, 90000 + 3600, -1, 90000 + 4 * 3600};
    TsWriter writer({{kVideoPid, 0x1B}});
    writer.WriteTables();
    for (size_t k = 0; k < units.size(); ++k)
        writer.WritePes(kVideoPid, 0xE0, units[k], pts[k]);
    VQPlayerDemuxerTS demuxer;
    std::vector<int64_t> own;
    VQPacket frame;
    auto take = [&] {
        while (demuxer.GetFrame(&frame))
            own.push_back(demuxer.framePts);
    };
    for (size_t at = 0; at < writer.bytes.size(); at += kVQTSPacketSize) {
        demuxer.PutData(writer.bytes.data() + at, kVQTSPacketSize);
        take();
    }
    demuxer.Flush();
    take();
    ASSERT_EQ(own.size(), 5u);
    ASSERT_GE(own[0], 0);
    const std::vector<int64_t> relative = {own[0] - own[0], own[1] - own[0], own[2] - own[0], own[3], own[4] - own[0]};
    EXPECT_EQ(relative, (std::vector<int64_t>{0, 120, 40, -1, 160}));
}

// With audio collected, the followed audio stream's frames come out too,
// each with the time of the PES packet it is the first frame of, or the
// time after the frame before; without, none does.
TEST(Demuxer13818, AudioFramesComeOutWhenCollected)
{
    constexpr int32_t kAudioPid = 0x101;
    Bytes adts;
    for (int k = 0; k < 4; ++k) {
        Bytes f(200, static_cast<uint8_t>(k));
        const uint8_t header[7] = {0xFF, 0xF1, 0x4C, 0x80, 200 >> 3, ((200 & 7) << 5) | 0x1F, 0xFC};
        std::copy(header, header + 7, f.begin());
        adts.insert(adts.end(), f.begin(), f.end());
    }
    for (int collect : {0, 1}) {
        TsWriter writer({{kAudioPid, 0x0F}});
        writer.WriteTables();
        writer.WritePes(kAudioPid, 0xC0, Bytes(adts.begin(), adts.begin() + 400), 90000, true);
        writer.WritePes(kAudioPid, 0xC0, Bytes(adts.begin() + 400, adts.end()), 90000 + 9000, false);
        VQPlayerDemuxerTS demuxer;
        demuxer.collectAudio = collect;
        std::vector<int64_t> times;
        VQPacket frame;
        for (size_t at = 0; at < writer.bytes.size(); at += kVQTSPacketSize) {
            demuxer.PutData(writer.bytes.data() + at, kVQTSPacketSize);
            while (demuxer.GetFrame(&frame)) {
                EXPECT_EQ(frame.type, kVQFrameAudio);
                times.push_back(frame.timestamp);
            }
        }
        demuxer.Flush();
        while (demuxer.GetFrame(&frame))
            times.push_back(frame.timestamp);
        if (!collect) {
            EXPECT_TRUE(times.empty());
            continue;
        }
        EXPECT_EQ(times, (std::vector<int64_t>{0, 21, 100, 121}));
        ASSERT_NE(demuxer.GetAudioInfo(), nullptr);
        EXPECT_EQ(demuxer.GetAudioInfo()->codec, kVQCodecAAC);
    }
}

} // namespace
