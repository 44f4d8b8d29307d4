// The table of codec identifiers and their FFmpeg codec ids.
#include "codec/ffmpeg_codec_id.h"

#include "foundation/codec_id.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

struct CodecMapping {
    uint32_t codec;
    AVCodecID ffmpeg;
};

constexpr CodecMapping kVideoCodecs[] = {
    {kVQCodecH264, AV_CODEC_ID_H264},       {kVQCodecMPG1, AV_CODEC_ID_MPEG1VIDEO},
    {kVQCodecMPG2, AV_CODEC_ID_MPEG2VIDEO}, {kVQCodecMPG4, AV_CODEC_ID_MPEG4},
    {kVQCodecXVID, AV_CODEC_ID_MPEG4},      {kVQCodecMJPG, AV_CODEC_ID_MJPEG},
    {kVQCodecJP2K, AV_CODEC_ID_JPEG2000},   {kVQCodecH265, AV_CODEC_ID_HEVC},
    {kVQCodecMP41, AV_CODEC_ID_MSMPEG4V1},
    {kVQCodecMP42, AV_CODEC_ID_MSMPEG4V2},  {kVQCodecMP43, AV_CODEC_ID_MSMPEG4V3},
    {kVQCodecVP8, AV_CODEC_ID_VP8},         {kVQCodecVP9, AV_CODEC_ID_VP9},
    {kVQCodecAV1, AV_CODEC_ID_AV1},
};

constexpr CodecMapping kAudioCodecs[] = {
    {kVQCodecPCM, AV_CODEC_ID_PCM_S16LE},   {kVQCodecPCMA, AV_CODEC_ID_PCM_ALAW},
    {kVQCodec711A, AV_CODEC_ID_PCM_ALAW},   {kVQCodecPCMU, AV_CODEC_ID_PCM_MULAW},
    {kVQCodec711U, AV_CODEC_ID_PCM_MULAW},  {kVQCodecAAC, AV_CODEC_ID_AAC},
    {kVQCodecAC3, AV_CODEC_ID_AC3},         {kVQCodecMPA, AV_CODEC_ID_MP2},
    {kVQCodecEAC3, AV_CODEC_ID_EAC3},       {kVQCodecFLAC, AV_CODEC_ID_FLAC},
    {kVQCodecOpus, AV_CODEC_ID_OPUS},       {kVQCodecVorbis, AV_CODEC_ID_VORBIS},
    {kVQCodecMP3, AV_CODEC_ID_MP3},
    {kVQCodecMP1, AV_CODEC_ID_MP1},         {kVQCodecLATM, AV_CODEC_ID_AAC_LATM},
    // Linear PCM of more than two channels is down-mixed by FFmpeg.
    {kVQCodecPCMU8, AV_CODEC_ID_PCM_U8},    {kVQCodecPCMS16BE, AV_CODEC_ID_PCM_S16BE},
    {kVQCodecPCMS24BE, AV_CODEC_ID_PCM_S24BE}, {kVQCodecPCMS24LE, AV_CODEC_ID_PCM_S24LE},
    {kVQCodecPCMS32BE, AV_CODEC_ID_PCM_S32BE}, {kVQCodecPCMS32LE, AV_CODEC_ID_PCM_S32LE},
    {kVQCodecPCMF32BE, AV_CODEC_ID_PCM_F32BE}, {kVQCodecPCMF32LE, AV_CODEC_ID_PCM_F32LE},
    {kVQCodecPCMF64BE, AV_CODEC_ID_PCM_F64BE}, {kVQCodecPCMF64LE, AV_CODEC_ID_PCM_F64LE},
};

// The values are those of the headers the engine is built against (the
// video ids after MPEG-2 moved down by one when FFmpeg dropped an old id);
// the audio ids have kept their values.
static_assert(AV_CODEC_ID_PCM_S16LE == 0x10000 && AV_CODEC_ID_PCM_ALAW == 0x10007 &&
              AV_CODEC_ID_PCM_MULAW == 0x10006 && AV_CODEC_ID_AAC == 0x15002 &&
              AV_CODEC_ID_AC3 == 0x15003 && AV_CODEC_ID_MP2 == 0x15000 &&
              AV_CODEC_ID_MP3 == 0x15001);

template <size_t N>
int32_t lookUp(const CodecMapping (&table)[N], uint32_t codec)
{
    for (const CodecMapping& entry : table) {
        if (entry.codec == codec)
            return static_cast<int32_t>(entry.ffmpeg);
    }
    return 0;
}

} // namespace

int32_t VideoCodecToFFmpeg(uint32_t codec)
{
    return lookUp(kVideoCodecs, codec);
}

int32_t AudioCodecToFFmpeg(uint32_t codec)
{
    return lookUp(kAudioCodecs, codec);
}
