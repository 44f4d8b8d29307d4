// The video decoder factory.
#include "codec/video_decoder.h"

#include "codec/decoder_handle.h"
#include "codec/video_decoder_avs.h"
#include "codec/video_decoder_ffmpeg.h"
#include "foundation/codec_id.h"

#include <new>

namespace {

// Identifiers from here up are reserved and get no decoder.
constexpr uint32_t kFirstReservedVideoCodec = 0xE0000000u;

// The variant for a codec identifier, not yet opened; null for none. AVS
// video is decoded by the engine's own AVS decoder (avsdec/).
VQPlayerVideoDecoderBase* newVariant(uint32_t codec)
{
    if (codec == kVQCodecAVS)
        return new (std::nothrow) VQPlayerVideoDecoderAVS();
    if (codec >= kFirstReservedVideoCodec)
        return nullptr;
    return new (std::nothrow) VQPlayerVideoDecoderFFMpeg();
}

} // namespace

VQVideoDecoderHandle* VQPlayerVideoDecoderCreate(const VQMediaFormat& format)
{
    const uint32_t codec = format.video.codec;
    if (codec == kVQCodecNone)
        return nullptr;
    return OpenDecoderHandle(newVariant(codec), format);
}

void VQPlayerVideoDecoderDestroy(VQVideoDecoderHandle* handle)
{
    DestroyDecoderHandle(handle);
}
