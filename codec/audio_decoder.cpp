// The audio decoder factory.
#include "codec/audio_decoder.h"

#include "codec/audio_decoder_ffmpeg.h"
#include "codec/audio_decoder_g711.h"
#include "codec/audio_decoder_pcm.h"
#include "codec/decoder_handle.h"
#include "foundation/codec_id.h"

#include <bit>
#include <new>

namespace {

constexpr uint32_t kFirstReservedAudioCodec = 0xC0000000u;

VQPlayerAudioDecoderBase* newVariant(const VQAudioFormat& format)
{
    const uint32_t codec = format.codec;
    // Blocks hold one or two channels: linear PCM of more is down-mixed as
    // every other codec's sound is, by FFmpeg (A-law samples always pass
    // through our own expansion).
    const bool surround = std::popcount(static_cast<uint32_t>(format.channelLayout)) > 2 &&
                          codec != kVQCodecALawG711;
    // Layout 0x3F has six bits set, so linear PCM with it skips this branch.
    if (VQPlayerAudioDecoderPCM::Takes(codec) && !surround)
        return new (std::nothrow) VQPlayerAudioDecoderPCM();
    if (codec == kVQCodecPCMA || codec == kVQCodec711A || codec == kVQCodecPCMU ||
        codec == kVQCodec711U)
        return new (std::nothrow) VQPlayerAudioDecoderG7XX();
    // Tested after the branches above, so an identifier they accept is never refused by this
    // range.
    if (codec >= kFirstReservedAudioCodec)
        return nullptr;
    return new (std::nothrow) VQPlayerAudioDecoderFFMpeg();
}

} // namespace

int32_t AudioBytesPerSampleFrame(const VQAudioFormatTriple& format)
{
    int32_t bits = 0;
    if (format.sampleFormat == 0)
        bits = 8;
    else if (format.sampleFormat == 1)
        bits = 16;
    // Two channels of bits / 8 bytes make bits / 4: 16-bit stereo gives 4, 8-bit mono below gives
    // 1. An unknown sample format leaves bits at 0, so the result is 0 too.
    if (format.channelLayout == 3)
        return bits / 4;
    if (format.channelLayout == 4)
        return bits / 8;
    return 0;
}

VQAudioDecoderHandle* VQPlayerAudioDecoderCreate(const VQMediaFormat& format)
{
    const uint32_t codec = format.audio.codec;
    if (codec == kVQCodecNone)
        return nullptr;
    return OpenDecoderHandle(newVariant(format.audio), format);
}

void VQPlayerAudioDecoderDestroy(VQAudioDecoderHandle* handle)
{
    DestroyDecoderHandle(handle);
}
