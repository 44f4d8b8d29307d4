// The FFmpeg audio decoder against FFmpeg's own tool (signed 16-bit output of
// AAC and MPEG audio), and conversion into a caller's format.
#include "codec/audio_decoder_ffmpeg.h"

#include "codec/ffmpeg_tool.h"
#include "foundation/codec_id.h"
#include "foundation/md5.h"

#include <gtest/gtest.h>

namespace {

struct AudioCase {
    const char* name;
    uint32_t codec;
    AVCodecID ffmpegId;
    const char* encode;
    int rate;
    int layout; // of the blocks: 3 stereo, 4 mono
    int streamLayout; // the stream's description: an FFmpeg mask or 0
    const char* oracle; // ffmpeg's options for the expected samples
};

const AudioCase kAudioCases[] = {
    {"aac_stereo", kVQCodecAAC, AV_CODEC_ID_AAC, "-ac 2 -c:a aac -f adts", 48000, 3, 3, ""},
    {"mp2_stereo", kVQCodecMPA, AV_CODEC_ID_MP2, "-ac 2 -c:a mp2 -f mp2", 44100, 3, 3, ""},
    {"mp2_mono", kVQCodecMPA, AV_CODEC_ID_MP2, "-ac 1 -c:a mp2 -f mp2", 32000, 4, 4, ""},
    {"ac3_stereo", kVQCodecAC3, AV_CODEC_ID_AC3, "-ac 2 -c:a ac3 -f ac3", 48000, 3, 3, ""},
    // More than two channels (here one tone at six levels) come down-mixed to
    // stereo, as ffmpeg's -ac 2 mixes them.
    {"ac3_5_1", kVQCodecAC3, AV_CODEC_ID_AC3,
     "-af 'pan=5.1(side)|FL=c0|FR=0.2*c0|FC=0.6*c0|LFE=0.4*c0|SL=0.8*c0|SR=0.3*c0' "
     "-c:a ac3 -f ac3", 48000, 3, 0x60F, "-ac 2"},
    {"aac_5_1", kVQCodecAAC, AV_CODEC_ID_AAC,
     "-af 'pan=5.1(side)|FL=c0|FR=0.2*c0|FC=0.6*c0|LFE=0.4*c0|SL=0.8*c0|SR=0.3*c0' "
     "-c:a aac -f adts", 48000, 3, 0, "-ac 2"},
    // Layer 3 decodes as ffmpeg's floating-point decoder does.
    {"mp3_stereo", kVQCodecMPA, AV_CODEC_ID_MP3,
     "-ac 2 -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3", 44100, 3, 3, ""},
};

// The assertion only leaves this helper: after a failed Open the calling test is marked failed but
// runs on.
void openFor(VQPlayerAudioDecoderFFMpeg* decoder, uint32_t codec, int rate, int layout)
{
    VQMediaFormat format;
    format.audio.codec = codec;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = layout;
    format.audio.sampleRate = rate;
    ASSERT_EQ(decoder->Open(format), 1);
}

// The options must name the container with -f, because the parameterised names have no extension
// to derive it from. path is set even if the command fails.
bool encode(const fixture::TempDir& dir, const std::string& name, const std::string& options,
            int rate, std::string* path)
{
    *path = dir.File(name);
    return fixture::Run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=" +
                        std::to_string(rate) + ":duration=1 " + options + " '" + *path + "'");
}

class FFmpegAudioDecoder : public ::testing::TestWithParam<AudioCase> {
protected:
    void SetUp() override { LoadCodecLibraries(); }
};

TEST_P(FFmpegAudioDecoder, MatchesFFmpegSigned16)
{
    const AudioCase& c = GetParam();
    fixture::TempDir dir;
    std::string path;
    ASSERT_TRUE(encode(dir, c.name, c.encode, c.rate, &path));
    const std::string expected =
        fixture::Capture("ffmpeg -v error -i '" + path + "' " + c.oracle + " -f s16le - | md5sum")
            .substr(0, 32);

    VQPlayerAudioDecoderFFMpeg decoder;
    openFor(&decoder, c.codec, c.rate, c.streamLayout);
    VQMd5 md5;
    int blocks = 0;
    for (auto& frame : fixture::SplitFrames(fixture::ReadFile(path), c.ffmpegId)) {
        VQPacket packet;
        packet.payload = {frame.data(), static_cast<int32_t>(frame.size())};
        if (!decoder.Decode(&packet))
            continue;
        EXPECT_EQ(decoder.GetInputUsed(), packet.payload.len);
        VQAudioSamples samples;
        ASSERT_EQ(decoder.GetSamples(&samples), 1);
        EXPECT_EQ(samples.format.sampleFormat, 1);
        EXPECT_EQ(samples.format.channelLayout, c.layout);
        EXPECT_EQ(samples.format.sampleRate, c.rate);
        md5.Update(samples.data, static_cast<size_t>(samples.size));
        ++blocks;
    }
    uint8_t digest[16];
    md5.Final(digest);
    EXPECT_GT(blocks, 10);
    EXPECT_EQ(VQMd5ToHex(digest), expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegAudioDecoder, ::testing::ValuesIn(kAudioCases),
                         [](const auto& info) { return std::string(info.param.name); });

// MPEG audio in packets that do not start on frame boundaries (AVI writers
// cut it into chunks of any size): every frame decodes, whole, as ffmpeg's.
TEST(FFmpegAudioDecoderMpeg, PacketsCutAnywhere)
{
    LoadCodecLibraries();
    fixture::TempDir dir;
    for (const char* options : {"-ac 2 -c:a libmp3lame -write_xing 0 -id3v2_version 0 -f mp3",
                                "-ac 1 -c:a mp2 -f mp2"}) {
        std::string path;
        ASSERT_TRUE(encode(dir, "cut", options, 44100, &path));
        const std::string expected =
            fixture::Capture("ffmpeg -v error -i '" + path + "' -f s16le - | md5sum").substr(0, 32);
        const std::vector<uint8_t> bytes = fixture::ReadFile(path);
        VQPlayerAudioDecoderFFMpeg decoder;
        openFor(&decoder, kVQCodecMPA, 44100, 3);
        VQMd5 md5;
        constexpr size_t kPiece = 1000;
        for (size_t at = 0; at < bytes.size(); at += kPiece) {
            VQPacket packet;
            packet.payload = {const_cast<uint8_t*>(bytes.data() + at),
                              static_cast<int32_t>(std::min(kPiece, bytes.size() - at))};
            VQAudioSamples samples;
            if (decoder.Decode(&packet) && decoder.GetSamples(&samples) == 1)
                md5.Update(samples.data, static_cast<size_t>(samples.size));
        }
        // The last frame is complete once the parser sees the input end.
        uint8_t digest[16];
        md5.Final(digest);
        EXPECT_EQ(VQMd5ToHex(digest), expected) << options;
    }
}

// 8000 Hz mono AAC asked for as 44100 Hz stereo 16-bit: about 5.5 times the
// sample frames; a caller buffer that is too small is refused.
TEST(FFmpegAudioDecoderConvert, ResamplesIntoCallerFormat)
{
    LoadCodecLibraries();
    fixture::TempDir dir;
    std::string path;
    ASSERT_TRUE(encode(dir, "mono8k.aac", "-ac 1 -c:a aac -f adts", 8000, &path));
    VQPlayerAudioDecoderFFMpeg decoder;
    openFor(&decoder, kVQCodecAAC, 8000, 4);
    // 65536 bytes hold 16384 stereo frames. A 1024-sample block grows to about 5645 frames, or
    // 22580 bytes, so it fits.
    std::vector<uint8_t> buffer(1 << 16);
    int64_t framesIn = 0, framesOut = 0;
    int firstIn = 0, firstOut = 0;
    bool refusedSmall = false;
    for (auto& frame : fixture::SplitFrames(fixture::ReadFile(path), AV_CODEC_ID_AAC)) {
        VQPacket packet;
        packet.payload = {frame.data(), static_cast<int32_t>(frame.size())};
        if (!decoder.Decode(&packet))
            continue;
        VQAudioSamples byReference;
        ASSERT_EQ(decoder.GetSamples(&byReference), 1);
        const int in = byReference.size / 2;
        // 16 bytes are room for four stereo frames. The same block is requested again below, so a
        // refusal must not use it up.
        if (!refusedSmall) {
            VQAudioSamples tiny;
            tiny.data = buffer.data();
            tiny.size = 16;
            tiny.format = {1, 3, 44100};
            EXPECT_EQ(decoder.GetSamples(&tiny), 0);
            refusedSmall = true;
        }
        VQAudioSamples wanted;
        wanted.data = buffer.data();
        wanted.size = static_cast<int32_t>(buffer.size());
        wanted.format = {1, 3, 44100};
        ASSERT_EQ(decoder.GetSamples(&wanted), 1);
        // Output frames take 4 bytes, two channels of 16 bits; the mono input above takes 2.
        const int out = wanted.size / 4;
        if (framesIn == 0) {
            firstIn = in;
            firstOut = out;
        }
        framesIn += in;
        framesOut += out;
    }
    ASSERT_GT(framesIn, 4000);
    const double ratio = static_cast<double>(framesOut) / static_cast<double>(framesIn);
    // The target is 5.5125. Over some 8000 input frames the tolerance allows about 400 output
    // frames to remain in the resampler at the end.
    EXPECT_NEAR(ratio, 44100.0 / 8000.0, 0.05);
    // The resampler may hold back samples, never invent them.
    EXPECT_LE(firstOut, firstIn * 44100 / 8000 + 1);
    // Holding back must not swallow the whole first block.
    EXPECT_GT(firstOut, 0);
}

} // namespace
