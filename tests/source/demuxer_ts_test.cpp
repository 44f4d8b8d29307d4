// Transport-stream demuxing: packets, PAT and PMT, the stream table, and the
// frames of the first video stream checked against FFmpeg's own decode.
#include "source/demuxer_ts.h"

#include "codec/parser_audio.h"

#include "codec/ffmpeg_fixture.h"
#include "codec/parser_direct.h"
#include "codec/parser_h264.h"
#include "codec/test_streams.h"
#include "foundation/codec_id.h"
#include "source/ts_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

// Runs transport streams through VQPlayerDemuxerTS and checks the frames, stream tables, PIDs and
// counters that come out. The input is either a short clip encoded by the ffmpeg tool or a small
// stream built packet by packet with TsWriter; tests that need the tool skip when the fixture path
// is empty. Bytes go in through PutData or PutStream, and GetFrame is then called until it returns
// 0. At the end of a stream Flush comes first and GetFrame is drained once more, or the last
// frames would be missing. Where pictures matter, the payloads go on to EnginePictureMd5 and its
// sums are compared with those of FFmpeg.
const char* const kTestSource = "-f lavfi -i testsrc=size=176x144:rate=25 "
                                "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 ";

// One clip and what the demuxer must report for it. The arguments are appended to kTestSource, so
// they hold only output options; an audioPid of -1 means the clip has no audio and is also the
// value the demuxer itself must show.
struct TsFixture {
    const char* name;
    const char* arguments;
    uint32_t videoCodec;
    AVCodecID decoder;
    int32_t videoPid;
    int32_t audioPid;
};

// Audio before video in the PMT for the MPEG-2 one; PES packet length 0 for
// video (ffmpeg's default) except in the bounded H.264 one; pictures of three
// slices in one.
const TsFixture kFixtures[] = {
    {"h264_aac.ts",
     "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -c:a aac -f mpegts", kVQCodecH264,
     AV_CODEC_ID_H264, 0x100, 0x101},
    {"h264_bounded_pes.ts",
     "-c:v libx264 -pix_fmt yuv420p -g 25 -bf 0 -an -omit_video_pes_length 0 -f mpegts",
     kVQCodecH264, AV_CODEC_ID_H264, 0x100, -1},
    {"h264_three_slices.ts",
     "-c:v libx264 -pix_fmt yuv420p -g 12 -bf 2 -x264-params slices=3 -an -f mpegts",
     kVQCodecH264, AV_CODEC_ID_H264, 0x100, -1},
    {"mpeg2_mp2_audio_first.ts",
     "-map 1:a -map 0:v -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f mpegts", kVQCodecMPG2,
     AV_CODEC_ID_MPEG2VIDEO, 0x101, 0x100},
};

// The result is empty when the clip could not be made, which callers must test before they read
// the file.
std::string fixturePath(const TsFixture& f)
{
    return FfmpegFixture(f.name, std::string(kTestSource) + f.arguments);
}

// Both lists run in step, one entry per frame. The bytes in payloads are copies, so compare those
// and not the data pointers left in frames, which belong to the demuxer's packets.
struct Demuxed {
    std::vector<VQPacket> frames;
    std::vector<std::vector<uint8_t>> payloads;
};

// Feeds the stream in pieces of `packets` transport packets and takes every
// frame; flushes at the end.
Demuxed demux(VQPlayerDemuxerTS& demuxer, const std::vector<uint8_t>& stream, size_t packets,
              EnginePictureMd5* decoder = nullptr)
{
    Demuxed out;
    VQPacket frame;
    // Empties the demuxer after each piece. The payload is copied and decoded before the next
    // GetFrame call reuses the same packet variable.
    auto take = [&] {
        while (demuxer.GetFrame(&frame)) {
            out.frames.push_back(frame);
            out.payloads.emplace_back(frame.payload.data, frame.payload.data + frame.payload.len);
            if (decoder)
                decoder->Decode(frame.payload.data, frame.payload.len);
        }
    };
    const size_t piece = packets * kVQTSPacketSize;
    // Only whole packets are put, since PutData refuses other lengths. With 1000 bytes left and
    // pieces of 7 packets, n is 1000 / 188 * 188 = 940, and the last 60 bytes are dropped.
    for (size_t at = 0; at + kVQTSPacketSize <= stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at) / kVQTSPacketSize * kVQTSPacketSize;
        EXPECT_EQ(demuxer.PutData(stream.data() + at, static_cast<int32_t>(n)), 1);
        take();
    }
    // The end of the last frame is not marked by a following one, so it comes out only after
    // Flush. The decoder is drained after that, because with B pictures it can still hold some
    // back and the list of sums would be too short.
    demuxer.Flush();
    take();
    if (decoder)
        decoder->Drain();
    return out;
}

TEST(DemuxerTS, FramesDecodeToFfmpegsOwnPictures)
{
    for (const TsFixture& f : kFixtures) {
        const std::string path = fixturePath(f);
        if (path.empty())
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const auto stream = ReadWholeFile(path);
        const auto expected = FfmpegFrameMd5(path);
        // Two seconds at 25 pictures per second give 50.
        ASSERT_EQ(expected.size(), 50u) << f.name;

        // The cuts must not matter: single packets, a few at a time and large blocks have to give
        // the same frames. A new demuxer and decoder for each size keep state from leaking between
        // runs.
        for (size_t packets : {size_t(1), size_t(7), size_t(1000)}) {
            VQPlayerDemuxerTS demuxer;
            EnginePictureMd5 decoder(f.videoCodec);
            ASSERT_TRUE(decoder.ok());
            const Demuxed out = demux(demuxer, stream, packets, &decoder);
            EXPECT_EQ(decoder.md5s(), expected) << f.name << " pieces of " << packets;
            ASSERT_FALSE(out.frames.empty());
            EXPECT_EQ(out.frames[0].type, kVQFrameKey) << f.name;
            for (const VQPacket& frame : out.frames) {
                // Read as milliseconds, the fiftieth picture starts 49 * 40 = 1960 after the
                // first, so the range leaves 540 for an offset at the start. A raw stream clock
                // with a large start value would fall outside it.
                EXPECT_GE(frame.timestamp, 0);
                EXPECT_LE(frame.timestamp, 2500);
            }
            EXPECT_EQ(demuxer.videoPid, f.videoPid) << f.name;
            EXPECT_EQ(demuxer.audioPid, f.audioPid) << f.name;
            EXPECT_EQ(demuxer.GetVideoStreamCount(), 1) << f.name;
            EXPECT_EQ(demuxer.GetAudioStreamCount(), f.audioPid >= 0 ? 1 : 0) << f.name;
            const VQVideoFormat* video = demuxer.GetVideoInfo();
            ASSERT_NE(video, nullptr) << f.name;
            EXPECT_EQ(video->width, 176);
            EXPECT_EQ(video->height, 144);
            EXPECT_EQ(video->codec, f.videoCodec);
            ASSERT_EQ(demuxer.programs.size(), 1u);
            EXPECT_EQ(demuxer.programs[0]->videoStreams.size(), 1u);
        }
    }
}

// PutStream finds the packet size (188, 192 with a time code before each
// packet, 204 with parity bytes after it) and its grid, whatever the cuts
// and with garbage before the first packet and between two of them: the
// frames are those of the plain stream put packet by packet.
TEST(DemuxerTS, PutStreamFindsThePacketSizeAndGrid)
{
    // This fixture has audio, B pictures and a key frame at least every 12 pictures; the slack in
    // the frame count below depends on that last figure.
    const TsFixture& f = kFixtures[0];
    const std::string path = fixturePath(f);
    if (path.empty())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const auto stream = ReadWholeFile(path);
    VQPlayerDemuxerTS plain;
    // The reference comes from the same demuxer through PutData, so this test compares framing
    // only and needs no decoder.
    const Demuxed expected = demux(plain, stream, 1);
    ASSERT_GE(expected.payloads.size(), 50u);

    // The fixed seed makes parity bytes and cuts repeat from run to run. The generator is shared
    // by all the sizes, so one more draw anywhere shifts everything after it.
    std::mt19937 random(17);
    for (const int32_t size : kVQTSPacketSizes) {
        const size_t before = size == 192 ? 4 : 0;
        // Two of these bytes equal the sync byte but lie only 2 apart, so a single match must not
        // be taken for the start of the grid.
        std::vector<uint8_t> units = {0x47, 0x00, 0x47, 0x12}; // garbage ahead
        const size_t packets = stream.size() / kVQTSPacketSize;
        for (size_t k = 0; k < packets; ++k) {
            // Written with the high byte first: unit 258 gets 00 00 01 02. Unit 71 gets 00 00 00
            // 47, so a time code can itself contain the sync byte value.
            for (size_t b = 0; b < before; ++b)
                units.push_back(uint8_t(k >> (8 * (3 - b)))); // a time code
            units.insert(units.end(), stream.begin() + long(k * kVQTSPacketSize),
                         stream.begin() + long((k + 1) * kVQTSPacketSize));
            // Runs only for units of 204 bytes, where it adds 16; for 188 and 192 the start
            // already equals the size. Random parity can hold sync byte values too.
            for (size_t b = before + kVQTSPacketSize; b < size_t(size); ++b)
                units.push_back(uint8_t(random())); // parity bytes
            // The three extra bytes move all later units off the old grid, and two of them look
            // like sync bytes. The loss may spoil frames up to the next key frame, at most 12 with
            // this fixture, which is why the count below may fall short by 12.
            if (k == packets / 2) // a damaged unit: the grid is lost and found again
                units.insert(units.end(), {0x47, 0x47, 0x00});
        }
        // Pieces are 1 to `largest` bytes long. With 1 the stream arrives byte by byte, so packets
        // are cut at every position; with 70000 one call can carry hundreds of units.
        for (const size_t largest : {size_t(1), size_t(300), size_t(70000)}) {
            VQPlayerDemuxerTS demuxer;
            std::vector<std::vector<uint8_t>> payloads;
            VQPacket frame;
            auto take = [&] {
                while (demuxer.GetFrame(&frame))
                    payloads.emplace_back(frame.payload.data, frame.payload.data + frame.payload.len);
            };
            // The step is random, so `at` advances in the body by the n bytes just put.
            for (size_t at = 0; at < units.size();) {
                const size_t n = std::min(units.size() - at, 1 + random() % largest);
                EXPECT_EQ(demuxer.PutStream(units.data() + at, int32_t(n)), 1);
                take();
                at += n;
            }
            demuxer.Flush();
            take();
            EXPECT_EQ(demuxer.packetSize, size);
            // The packet that lost its grid is gone; frames from the next
            // key frame on are whole again.
            ASSERT_GE(payloads.size(), expected.payloads.size() - 12) << size << " " << largest;
            // The damage sits in the middle, so the first frame shows that the leading garbage did
            // no harm and the last one that the grid was found again.
            EXPECT_EQ(payloads.front(), expected.payloads.front()) << size << " " << largest;
            EXPECT_EQ(payloads.back(), expected.payloads.back()) << size << " " << largest;
        }
    }
}

// PutData checks the piece as a whole: a length that is a multiple of 188, a sync byte at the
// front and a pointer that is not null. A packet further in without its sync byte does not make it
// refuse the piece, as the first call shows; 200 fails because it is 188 + 12.
TEST(DemuxerTS, RefusesPiecesThatAreNotWholePackets)
{
    VQPlayerDemuxerTS demuxer;
    std::vector<uint8_t> piece(376, 0xFF);
    piece[0] = kVQTSSyncByte;
    EXPECT_EQ(demuxer.PutData(piece.data(), 376), 1); // second packet without sync byte
    EXPECT_EQ(demuxer.PutData(piece.data(), 200), 0);
    piece[0] = 0x00;
    EXPECT_EQ(demuxer.PutData(piece.data(), 188), 0);
    EXPECT_EQ(demuxer.PutData(nullptr, 188), 0);
}

// The no-frame limit: bytes put or skipped since the last frame, against a
// limit of ten packets.
TEST(DemuxerTS, GivesUpAfterTheLimitWithoutAFrame)
{
    // Bytes 1 and 2 become 1F FF, which is PID 0x1FFF, the one reserved for null packets. Such
    // packets count as input but can never yield a frame.
    std::vector<uint8_t> nullPacket(kVQTSPacketSize, 0xFF);
    nullPacket[0] = kVQTSSyncByte;
    nullPacket[1] = 0x1F;
    nullPacket[3] = 0x10;
    // 1880 bytes. The limit is passed only by going beyond it: 10 packets reach exactly 1880 and
    // do not pass, 11 make 2068 and do, and 5 packets with 941 skipped bytes make 1881 and do.
    constexpr int64_t kLimit = 10 * kVQTSPacketSize;
    const struct {
        int32_t packets;
        int64_t skipped;
        bool passed;
    } cases[] = {
        {10, 0, false}, {11, 0, true}, {0, kLimit, false}, {0, kLimit + 1, true}, {5, 5 * kVQTSPacketSize + 1, true},
    };
    for (const auto& c : cases) {
        VQPlayerDemuxerTS demuxer;
        demuxer.noFrameLimit = kLimit;
        VQPacket frame;
        for (int32_t k = 0; k < c.packets; ++k) {
            EXPECT_EQ(demuxer.PutData(nullPacket.data(), kVQTSPacketSize), 1);
            EXPECT_EQ(demuxer.GetFrame(&frame), 0);
        }
        // Skipped bytes add to the same count as bytes put, so a caller that jumps over data also
        // uses up the limit.
        demuxer.SkipData(c.skipped);
        EXPECT_EQ(demuxer.NoFrameLimitPassed(), c.passed) << c.packets << " " << c.skipped;
    }
    EXPECT_EQ(VQPlayerDemuxerTS().noFrameLimit, kVQNoFrameLimit);

    // A frame starts the count again.
    const Bytes avs = ReadWholeFile(std::string(VQ_SOURCE_DIR) + "/tests/data/avs/qcif_qp63.avs");
    TsWriter writer({{0x100, 0x42}});
    writer.WriteTables();
    writer.WritePes(0x100, 0xE0, avs, 0, false);
    VQPlayerDemuxerTS demuxer;
    demuxer.noFrameLimit = kLimit;
    // Nine null packets bring the count to 1692, just under the limit. The two table packets and
    // at least one PES packet add 564 or more, so without a restart at the frame the total would
    // pass 1880 and the first check below would fail.
    for (int32_t k = 0; k < 9; ++k)
        demuxer.PutData(nullPacket.data(), kVQTSPacketSize);
    const Demuxed out = demux(demuxer, writer.bytes, 1);
    ASSERT_FALSE(out.frames.empty());
    EXPECT_FALSE(demuxer.NoFrameLimitPassed());
    // Fills the count up to exactly the limit, whatever followed the last frame, so that the
    // single byte after it decides.
    demuxer.SkipData(kLimit - demuxer.bytesWithoutFrame);
    EXPECT_FALSE(demuxer.NoFrameLimitPassed());
    demuxer.SkipData(1);
    EXPECT_TRUE(demuxer.NoFrameLimitPassed());
}

TEST(DemuxerTS, StreamTableFromThePmt)
{
    // One PMT stream type and the entry it must produce. Type 0x83 has codec 0 and no parser, yet
    // it must still be listed as an audio stream.
    struct Case {
        int32_t streamType;
        bool video;
        uint32_t codec;
        bool parser;
    };
    const Case cases[] = {
        {0x1B, true, kVQCodecH264, true}, {0x02, true, kVQCodecMPG2, true},
        {0x42, true, kVQCodecAVS, true},  {0x3F, true, kVQCodecAVS, true},
        {0x10, true, kVQCodecMPG4, true}, {0x90, false, kVQCodec711A, true},
        {0x0F, false, kVQCodecAAC, true},  {0x81, false, kVQCodecAC3, true},
        {0x11, false, kVQCodecLATM, true}, {0x87, false, kVQCodecEAC3, true},
        {0x83, false, 0, false},          {0x24, true, kVQCodecH265, true},
    };
    for (const Case& c : cases) {
        TsWriter writer({{0x200, c.streamType}});
        // The same tables arrive five times and must still leave one program with one stream, so
        // repeats may not add entries.
        for (int repeat = 0; repeat < 5; ++repeat) {
            writer.WriteTables();
            writer.WritePes(0x1FF, 0xE0, {1, 2, 3}, 0); // another PID ends the sections
        }
        VQPlayerDemuxerTS demuxer;
        ASSERT_EQ(demuxer.PutData(writer.bytes.data(), static_cast<int32_t>(writer.bytes.size())), 1);
        EXPECT_EQ(demuxer.GetVideoStreamCount(), c.video ? 1 : 0) << c.streamType;
        EXPECT_EQ(demuxer.GetAudioStreamCount(), c.video ? 0 : 1) << c.streamType;
        // The stream has to be in the list of its own kind; the two counts just checked make sure
        // that index 0 exists there.
        const auto& list = c.video ? demuxer.videoStreams : demuxer.audioStreams;
        EXPECT_EQ(list[0]->codec, c.codec);
        EXPECT_EQ(list[0]->streamType, c.streamType);
        EXPECT_EQ(c.video ? demuxer.videoPid : demuxer.audioPid, 0x200);
        VQPlayerParserBase* parser = c.video ? demuxer.videoParser.get() : demuxer.audioParser.get();
        EXPECT_EQ(parser != nullptr, c.parser) << c.streamType;
        ASSERT_EQ(demuxer.programs.size(), 1u);
        EXPECT_EQ(demuxer.programs[0]->videoStreams.size() + demuxer.programs[0]->audioStreams.size(), 1u);
    }
}

TEST(DemuxerTS, OnlyTheFirstVideoStreamHasAParser)
{
    // Audio is listed before video, and there are two of each kind. In both kinds the first in PMT
    // order is chosen, so the PIDs must be 0x301 for video and 0x300 for audio.
    TsWriter writer({{0x300, 0x0F}, {0x301, 0x1B}, {0x302, 0x02}, {0x303, 0x90}});
    writer.WriteTables();
    writer.WritePes(0x1FF, 0xE0, {1}, 0);
    VQPlayerDemuxerTS demuxer;
    ASSERT_EQ(demuxer.PutData(writer.bytes.data(), static_cast<int32_t>(writer.bytes.size())), 1);
    EXPECT_EQ(demuxer.videoPid, 0x301);
    EXPECT_EQ(demuxer.audioPid, 0x300);
    EXPECT_NE(dynamic_cast<VQPlayerParserH264*>(demuxer.videoParser.get()), nullptr);
    // The first audio stream (AAC) has the parser; the G.711 one came second.
    EXPECT_NE(dynamic_cast<VQPlayerParserAudio*>(demuxer.audioParser.get()), nullptr);
    // The second streams are counted although no parser is made for them.
    EXPECT_EQ(demuxer.GetVideoStreamCount(), 2);
    EXPECT_EQ(demuxer.GetAudioStreamCount(), 2);
}

// Recordings concatenated as `cat first.ts second.ts`: the second part's
// program has other PIDs or another codec, or only another picture size.
struct ProgramChange {
    const char* name;
    const char* arguments;
    uint32_t videoCodec;
    // This PID and the next are the ones in force after the second part, not those of the first.
    int32_t videoPid;
    int32_t pmtPid;
};

// Shared by all the changes below. Its 176x144 pictures differ from the 128x96 of the second
// parts, so the size reported at the end shows which part the demuxer is following.
const char* const kFirstPart = "-f lavfi -i testsrc=size=176x144:rate=25 -frames:v 10 -an "
                               "-c:v libx264 -pix_fmt yuv420p -g 5 -bf 2 -f mpegts";

// The cases change different things: PIDs, PMT PID and codec together; the codec alone on the same
// PID; the video PID alone; and last nothing in the PMT. The second part is always smaller in
// picture size.
const ProgramChange kProgramChanges[] = {
    {"change_pids_mpeg2.ts",
     "-mpegts_pmt_start_pid 0x1100 -mpegts_start_pid 0x200 -c:v mpeg2video -g 5 -bf 2 -f mpegts",
     kVQCodecMPG2, 0x200, 0x1100},
    {"change_type_mpeg2.ts", "-c:v mpeg2video -g 5 -bf 2 -f mpegts", kVQCodecMPG2, 0x100, 0x1000},
    {"change_pid_h264.ts",
     "-mpegts_start_pid 0x300 -c:v libx264 -pix_fmt yuv420p -g 5 -bf 0 -f mpegts", kVQCodecH264,
     0x300, 0x1000},
    // The same program: only the picture size changes, at a new SPS.
    {"change_size_h264.ts", "-c:v libx264 -pix_fmt yuv420p -g 5 -bf 2 -f mpegts", kVQCodecH264,
     0x100, 0x1000},
};

TEST(DemuxerTS, FollowsAProgramThatChangesMidStream)
{
    LoadCodecLibraries(); // the MPEG-2 parser is FFmpeg's
    const std::string first = FfmpegFixture("change_first.ts", kFirstPart);
    if (first.empty())
        GTEST_SKIP() << "the ffmpeg tool is not available";
    const auto firstMd5 = FfmpegFrameMd5(first);
    ASSERT_EQ(firstMd5.size(), 10u);
    for (const ProgramChange& c : kProgramChanges) {
        const std::string second = FfmpegFixture(
            c.name, std::string("-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 10 -an ") +
                        c.arguments);
        ASSERT_FALSE(second.empty()) << c.name;
        const auto secondMd5 = FfmpegFrameMd5(second);
        ASSERT_EQ(secondMd5.size(), 10u) << c.name;
        std::vector<uint8_t> stream = ReadWholeFile(first);
        const auto tail = ReadWholeFile(second);
        // Plain joining keeps the packet grid only because both files consist of whole packets.
        stream.insert(stream.end(), tail.begin(), tail.end());

        for (size_t packets : {size_t(1), size_t(1000)}) {
            VQPlayerDemuxerTS demuxer;
            std::vector<int32_t> changes;
            Demuxed out;
            VQPacket frame;
            auto take = [&] {
                while (demuxer.GetFrame(&frame)) {
                    // frameBeginsNewStream belongs to the frame just returned, so it is read
                    // before the next GetFrame. The list size before the push is that frame's
                    // position.
                    if (demuxer.frameBeginsNewStream)
                        changes.push_back(static_cast<int32_t>(out.frames.size()));
                    out.frames.push_back(frame);
                    const uint8_t* bytes = frame.payload.data;
                    out.payloads.emplace_back(bytes, bytes + frame.payload.len);
                }
            };
            const size_t piece = packets * kVQTSPacketSize;
            for (size_t at = 0; at < stream.size(); at += piece) {
                // The length is not rounded as in demux(): a file with a partial packet at its end
                // would make PutData return 0 and stop the test.
                const size_t n = std::min(piece, stream.size() - at);
                ASSERT_EQ(demuxer.PutData(stream.data() + at, static_cast<int32_t>(n)), 1);
                take();
            }
            demuxer.Flush();
            take();

            // Every frame of both parts, the second from its key frame on,
            // numbered on in presentation order.
            ASSERT_EQ(out.frames.size(), 20u) << c.name << " pieces of " << packets;
            // Exactly one change, at the first frame of the second part. The very first frame of
            // the stream must not be flagged, and the case where only the picture size differs
            // must be.
            EXPECT_EQ(changes, std::vector<int32_t>{10}) << c.name;
            EXPECT_EQ(out.frames[0].type, kVQFrameKey);
            EXPECT_EQ(out.frames[10].type, kVQFrameKey);
            // Frames arrive in decoding order, so with B pictures their indices are not ascending.
            // Sorted, they must be 0 to 19 with no gap or repeat, which also shows that the second
            // part goes on at 10 and does not start again at 0.
            std::vector<int32_t> order;
            for (const VQPacket& f : out.frames)
                order.push_back(f.index);
            std::sort(order.begin(), order.end());
            for (int32_t i = 0; i < 20; ++i)
                EXPECT_EQ(order[static_cast<size_t>(i)], i) << c.name;
            EXPECT_EQ(demuxer.videoPid, c.videoPid);
            // The new program takes the place of the old one, even when its PMT has moved to
            // another PID.
            ASSERT_EQ(demuxer.programs.size(), 1u);
            EXPECT_EQ(demuxer.programs[0]->pmtPid, c.pmtPid);
            const VQVideoFormat* video = demuxer.GetVideoInfo();
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->codec, c.videoCodec);
            EXPECT_EQ(video->width, 128);
            EXPECT_EQ(video->height, 96);

            // Each part decodes to FFmpeg's own pictures of it.
            EnginePictureMd5 firstDecoder(kVQCodecH264);
            EnginePictureMd5 secondDecoder(c.videoCodec);
            ASSERT_TRUE(firstDecoder.ok() && secondDecoder.ok());
            for (size_t i = 0; i < out.payloads.size(); ++i) {
                EnginePictureMd5& decoder = i < 10 ? firstDecoder : secondDecoder;
                const std::vector<uint8_t>& payload = out.payloads[i];
                decoder.Decode(payload.data(), static_cast<int32_t>(payload.size()));
            }
            firstDecoder.Drain();
            secondDecoder.Drain();
            EXPECT_EQ(firstDecoder.md5s(), firstMd5) << c.name;
            EXPECT_EQ(secondDecoder.md5s(), secondMd5) << c.name;
        }
    }
}

// Only an intact PMT moves the demuxer to other streams: one with a bad CRC
// that names another PID is passed over, and an intact repeat changes nothing.
TEST(DemuxerTS, AProgramChangeNeedsAnIntactPmt)
{
    // The PID that must be selected at the end: the old one if the second PMT is damaged, the new
    // one if it is intact.
    struct Case {
        bool damaged;
        int32_t videoPid;
    };
    for (const Case c : {Case{true, 0x100}, Case{false, 0x200}}) {
        TsWriter before({{0x100, 0x1B}});
        before.WriteTables();
        before.WriteTables();
        // A start code and an H.264 access unit delimiter, without any picture data.
        before.WritePes(0x100, 0xE0, {0, 0, 1, 0x09, 0x10}, 0);
        TsWriter after({{0x200, 0x02}});
        after.WriteTables();
        if (c.damaged)
            after.bytes[2 * kVQTSPacketSize - 1] ^= 0x01; // the PMT's CRC ends its packet
        after.WritePes(0x1FF, 0xE0, {1}, 0); // another PID ends the section
        std::vector<uint8_t> stream = before.bytes;
        stream.insert(stream.end(), after.bytes.begin(), after.bytes.end());
        VQPlayerDemuxerTS demuxer;
        ASSERT_EQ(demuxer.PutData(stream.data(), static_cast<int32_t>(stream.size())), 1);
        VQPacket frame;
        while (demuxer.GetFrame(&frame)) {
        }
        EXPECT_EQ(demuxer.videoPid, c.videoPid) << c.damaged;
        // Two in both cases: the list grows even from the damaged PMT. Only videoPid and
        // videoStreamType tell whether the demuxer has moved.
        EXPECT_EQ(demuxer.GetVideoStreamCount(), 2);
        EXPECT_EQ(demuxer.videoStreamType, c.damaged ? 0x1B : 0x02);
    }
}

TEST(DemuxerTS, DamagedStreamsNeverCrashOrHang)
{
    LoadCodecLibraries();
    // A fixed seed, so that a failing round can be repeated. The round number printed with the
    // last check identifies it.
    std::mt19937 random(7741);
    for (int round = 0; round < 80; ++round) {
        // H.264 and MPEG-2 video (the latter framed by FFmpeg's parser).
        const std::string path = fixturePath(kFixtures[round % 2 ? 3 : 0]);
        if (path.empty())
            GTEST_SKIP() << "the ffmpeg tool is not available";
        const auto original = ReadWholeFile(path);
        std::vector<uint8_t> stream = original;
        const size_t packets = stream.size() / kVQTSPacketSize;
        const int damage = 1 + static_cast<int>(random() % 60);
        for (int k = 0; k < damage; ++k) {
            // The same packet may be hit more than once, so kinds of damage can pile up. All of
            // them leave byte 0 alone, because demux() expects PutData to accept each piece and
            // that needs a sync byte at its front.
            uint8_t* packet = stream.data() + (random() % packets) * kVQTSPacketSize;
            switch (random() % 6) {
            case 0: // lost packet: replaced by a null packet
                std::fill(packet + 1, packet + kVQTSPacketSize, 0xFF);
                packet[1] = 0x1F;
                packet[3] = 0x10;
                break;
            // Flips all four counter bits, so the value always changes: 3 becomes 12, 0 becomes
            // 15.
            case 1: packet[3] ^= 0x0F; break; // continuity counter
            // Offsets 4 to 187: anything after the four header bytes.
            case 2: packet[4 + random() % 184] = static_cast<uint8_t>(random()); break;
            case 3: // bogus section, adaptation or PES lengths
                packet[4 + random() % 12] = 0xFF;
                break;
            // Sets both adaptation field control bits and keeps the rest: 0x15 becomes 0x35. In a
            // packet that had only payload, the first payload byte is now read as an adaptation
            // field length.
            case 4: packet[3] = static_cast<uint8_t>((packet[3] & 0xCF) | 0x30); break;
            default: // garbage bytes, sync byte kept
                for (int b = 1; b < kVQTSPacketSize; ++b)
                    packet[b] = static_cast<uint8_t>(random());
                break;
            }
        }
        // Cut off at a random packet, as a capture that stopped.
        stream.resize((1 + random() % packets) * kVQTSPacketSize);
        VQPlayerDemuxerTS demuxer;
        const Demuxed out = demux(demuxer, stream, 1 + random() % 20);
        // What the frames contain is left open here. The bound, taken from the packet count before
        // the cut, catches a demuxer that keeps producing frames out of nothing.
        EXPECT_LE(out.frames.size(), 4 * packets) << round;
    }
}

} // namespace
