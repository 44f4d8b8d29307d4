// The mapping of codec identifiers to FFmpeg codec ids.
#include "codec/ffmpeg_codec_id.h"

#include "foundation/codec_id.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

// Checks the two lookups from codec identifiers to FFmpeg ids, one for video and one for audio.
// Both are called for every row, so a video codec must also give 0 as audio and the other way
// round.
TEST(CodecId, MapsEachHalfOfTheTable)
{
    struct Case {
        uint32_t codec;
        int32_t video;
        int32_t audio;
    };
    // Zero means no mapping. Lookup goes by exact identifier: kVQCodecH265 maps to HEVC, while the
    // four characters "HEVC" do not.
    const Case cases[] = {
        {kVQCodecH264, AV_CODEC_ID_H264, 0},
        {kVQCodecH265, AV_CODEC_ID_HEVC, 0},
        {kVQCodecMPG1, AV_CODEC_ID_MPEG1VIDEO, 0},
        {kVQCodecMPG2, AV_CODEC_ID_MPEG2VIDEO, 0},
        {kVQCodecMPG4, AV_CODEC_ID_MPEG4, 0},
        {kVQCodecXVID, AV_CODEC_ID_MPEG4, 0},
        {kVQCodecMJPG, AV_CODEC_ID_MJPEG, 0},
        {kVQCodecJP2K, AV_CODEC_ID_JPEG2000, 0},
        {kVQCodecAVS, 0, 0},
        {kVQCodecPCM, 0, AV_CODEC_ID_PCM_S16LE},
        {kVQCodecPCMA, 0, AV_CODEC_ID_PCM_ALAW},
        {kVQCodec711A, 0, AV_CODEC_ID_PCM_ALAW},
        {kVQCodecPCMU, 0, AV_CODEC_ID_PCM_MULAW},
        {kVQCodec711U, 0, AV_CODEC_ID_PCM_MULAW},
        {kVQCodecAAC, 0, AV_CODEC_ID_AAC},
        {kVQCodecAC3, 0, AV_CODEC_ID_AC3},
        {kVQCodecMPA, 0, AV_CODEC_ID_MP2},
        {0, 0, 0},
        {VQFourCC("HEVC"), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoCodecToFFmpeg(c.codec), c.video) << VQCodecName(c.codec);
        EXPECT_EQ(AudioCodecToFFmpeg(c.codec), c.audio) << VQCodecName(c.codec);
    }
    // The rows above compare with FFmpeg's enum; this literal pins the number itself, so a changed
    // value in the headers would show.
    EXPECT_EQ(AudioCodecToFFmpeg(kVQCodecAAC), 0x15002);
}

} // namespace
