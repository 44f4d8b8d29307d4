// The parser factory, input buffering and the pass-through parser.
#include "codec/parser_audio.h"
#include "codec/parser_avs.h"
#include "codec/parser_base.h"
#include "codec/parser_direct.h"
#include "codec/parser_ffmpeg.h"
#include "codec/parser_h264.h"
#include "codec/parser_h265.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Checks which parser the factory makes for each codec id, and what that parser reports before it
// has been given data. The later tests use the pass-through parser as the simplest concrete one to
// exercise the shared input buffer: bytes are appended by PutData, dropped from the front by
// DiscardConsumed and handed out by GetFrame. They set and read the parser's scan offset and frame
// start directly, so they depend on how these fields relate to the buffer.
TEST(ParserCreate, ChoosesTheVariantByCodec)
{
    struct Case {
        uint32_t codec;
        const char* kind; // null: no parser
    };
    const Case cases[] = {
        {kVQCodec711A, "direct"}, {kVQCodecAVS, "avs"},   {kVQCodecH264, "h264"},
        {kVQCodecMPG1, "ffmpeg"}, {kVQCodecMPG2, "ffmpeg"}, {kVQCodecMPG4, "ffmpeg"},
        {kVQCodecXVID, nullptr},  {kVQCodecAAC, "audio"}, {kVQCodecLATM, "audio"},
        {kVQCodecAC3, "audio"},   {kVQCodecEAC3, "audio"}, {kVQCodecMPA, "audio"},
        {kVQCodecMP3, "audio"},   {kVQCodecPCMA, nullptr}, {kVQCodecH265, "h265"},
        {0, nullptr},
    };
    for (const Case& c : cases) {
        // The factory returns an owning raw pointer, deleted here through the base class at the
        // end of each round.
        std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(c.codec));
        const std::string name = VQCodecName(c.codec);
        // A codec without a parser must end its round here, since everything below dereferences
        // the pointer.
        if (!c.kind) {
            EXPECT_EQ(parser, nullptr) << name;
            continue;
        }
        ASSERT_NE(parser, nullptr) << name;
        const std::string kind = c.kind;
        // The pass-through parser has no headers to read, so its audio format must be complete as
        // soon as it is created.
        if (kind == "direct") {
            EXPECT_NE(dynamic_cast<VQPlayerParserDirect*>(parser.get()), nullptr);
            const VQAudioFormat* audio = parser->GetAudioInfo();
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->sampleFormat, 1);
            EXPECT_EQ(audio->channelLayout, 4);
            EXPECT_EQ(audio->sampleRate, 8000);
            EXPECT_EQ(audio->codec, kVQCodec711A);
            EXPECT_EQ(parser->GetVideoInfo(), nullptr);
            continue;
        }
        if (kind == "audio") {
            // Framed audio: described by its first frame header.
            EXPECT_NE(dynamic_cast<VQPlayerParserAudio*>(parser.get()), nullptr) << name;
            EXPECT_EQ(parser->GetAudioInfo(), nullptr) << name;
            EXPECT_EQ(parser->GetVideoInfo(), nullptr) << name;
            continue;
        }
        // At most one line can hold for a given kind, and a kind that matches none of them leaves
        // this false and fails the case.
        const bool rightKind =
            (kind == "avs" && dynamic_cast<VQPlayerParserAVS*>(parser.get())) ||
            (kind == "h264" && dynamic_cast<VQPlayerParserH264*>(parser.get())) ||
            (kind == "h265" && dynamic_cast<VQPlayerParserH265*>(parser.get())) ||
            (kind == "ffmpeg" && dynamic_cast<VQPlayerParserFFMpeg*>(parser.get()));
        EXPECT_TRUE(rightKind) << name;
        // The video info exists with its codec but is not valid before the
        // stream's headers were read.
        ASSERT_NE(parser->videoInfo, nullptr) << name;
        // One ffmpeg class serves three codecs, so the cast alone can't show that the right one
        // was passed on.
        EXPECT_EQ(parser->videoInfo->codec, c.codec) << name;
        EXPECT_EQ(parser->GetVideoInfo(), nullptr) << name;
        EXPECT_EQ(parser->GetAudioInfo(), nullptr) << name;
    }
}

TEST(ParserBase, DiscardConsumedDropsBytesBeforeTheFrameStart)
{
    VQPlayerParserDirect parser;
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(parser.PutData(bytes, 6), 1);

    // Bytes before frameStart are finished with, while offset is how far the scan has come.
    // Dropping is refused when the scan is still behind the frame start.
    parser.frameStart = 4;
    parser.input.offset = 2;
    EXPECT_EQ(parser.DiscardConsumed(), 0); // the frame start lies beyond the scan offset
    EXPECT_EQ(parser.input.len, 6);

    // Now 4 bytes go: the length falls from 6 to 2, the offset from 5 to 1, the frame start
    // becomes 0, and the byte 5 moves to the front.
    parser.input.offset = 5;
    EXPECT_EQ(parser.DiscardConsumed(), 1);
    EXPECT_EQ(parser.input.len, 2);
    EXPECT_EQ(parser.input.offset, 1);
    EXPECT_EQ(parser.frameStart, 0);
    EXPECT_EQ(parser.input.data[0], 5);
    EXPECT_EQ(parser.DiscardConsumed(), 1); // frame start 0: nothing to do
    EXPECT_EQ(parser.input.len, 2);
}

TEST(ParserBase, PutDataAppendsAcrossManySmallPieces)
{
    VQPlayerParserDirect parser;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // As 13 is odd, the low byte repeats only every 256 steps, so a lost or misplaced piece
        // shows up in the comparison.
        const uint8_t byte = static_cast<uint8_t>(i * 13);
        ASSERT_EQ(parser.PutData(&byte, 1), 1);
        expected.push_back(static_cast<char>(byte));
    }
    // The length must be right before memcmp reads that many bytes from the buffer.
    ASSERT_EQ(parser.input.len, 5000);
    EXPECT_EQ(std::memcmp(parser.input.data, expected.data(), expected.size()), 0);
    // A null pointer is refused when it comes with a length but accepted with length 0; neither
    // call changes the buffer.
    EXPECT_EQ(parser.PutData(nullptr, 4), 0);
    EXPECT_EQ(parser.PutData(nullptr, 0), 1);
    EXPECT_EQ(parser.input.len, 5000);
}

TEST(ParserDirect, HandsOutEverythingBufferedAsOneFrame)
{
    std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(kVQCodec711A));
    ASSERT_NE(parser, nullptr);
    VQPacket packet;
    packet.timestamp = 77;
    // With nothing buffered there is no frame, not an empty one.
    EXPECT_EQ(parser->GetFrame(&packet), 0);

    const uint8_t first[] = {0xD5, 0xD5, 0x55};
    const uint8_t second[] = {0x2A, 0xAA};
    // The pieces have different sizes, and the single frame of 3 + 2 bytes shows that piece
    // boundaries aren't kept.
    parser->PutData(first, 3);
    parser->PutData(second, 2);
    ASSERT_EQ(parser->GetFrame(&packet), 1);
    ASSERT_EQ(packet.payload.len, 5);
    EXPECT_EQ(std::memcmp(packet.payload.data, first, 3), 0);
    EXPECT_EQ(std::memcmp(packet.payload.data + 3, second, 2), 0);
    EXPECT_EQ(packet.type, kVQFrameAudio);
    EXPECT_EQ(packet.timestamp, 77); // fields it does not know stay as they were
    EXPECT_EQ(parser->GetFrame(&packet), 0);

    // Only the 2 new bytes may come out; a length of 7 would mean the frame already taken was
    // still in the buffer.
    parser->PutData(second, 2);
    ASSERT_EQ(parser->GetFrame(&packet), 1);
    EXPECT_EQ(packet.payload.len, 2);
}

TEST(GetOrderedFrame, WithoutAQueueIsGetFrame)
{
    // No order queue is attached to this parser, so the frame comes straight through.
    VQPlayerParserDirect parser;
    const uint8_t bytes[] = {1, 2};
    parser.PutData(bytes, 2);
    VQPacket packet;
    ASSERT_EQ(GetOrderedFrame(&parser, &packet), 1);
    EXPECT_EQ(packet.payload.len, 2);
    // A null parser gives no frame rather than a crash.
    EXPECT_EQ(GetOrderedFrame(nullptr, &packet), 0);
}

} // namespace
