// The audio decoder factory's choice of variant.
#include "codec/audio_decoder.h"

#include "codec/audio_decoder_ffmpeg.h"
#include "codec/audio_decoder_g711.h"
#include "codec/audio_decoder_pcm.h"
#include "codec/ffmpeg_libs.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

namespace {

// Checks which decoder class the factory picks for a codec identifier, and the size of one sample
// frame. The factory returns a handle whose object is a base pointer, so the tests sort it into
// one of these values by its dynamic type.
enum class Variant { None, Pcm, G711, FFmpeg };

Variant variantOf(VQAudioDecoderHandle* handle)
{
    if (!handle)
        return Variant::None;
    if (dynamic_cast<VQPlayerAudioDecoderPCM*>(handle->object))
        return Variant::Pcm;
    if (dynamic_cast<VQPlayerAudioDecoderG7XX*>(handle->object))
        return Variant::G711;
    if (dynamic_cast<VQPlayerAudioDecoderFFMpeg*>(handle->object))
        return Variant::FFmpeg;
    // Reached for a null object or an unlisted class, so None in the table does not tell a missing
    // handle from one without a known decoder.
    return Variant::None;
}

TEST(AudioDecoderCreate, ChoosesByCodecIdentifier)
{
    // The FFmpeg rows can open only once the libraries are loaded, so this comes before the first
    // create.
    LoadCodecLibraries();
    struct Case {
        uint32_t codec;
        Variant variant;
    };
    const Case cases[] = {
        {0, Variant::None},
        {kVQCodecPCM, Variant::Pcm},
        {kVQCodecPCMA, Variant::G711},
        {kVQCodec711A, Variant::G711},
        {kVQCodecPCMU, Variant::G711},
        {kVQCodec711U, Variant::G711},
        {kVQCodecAAC, Variant::FFmpeg},
        {kVQCodecMPA, Variant::FFmpeg},
        {kVQCodecAC3, Variant::FFmpeg},
        {kVQCodecOpus, Variant::FFmpeg},
        {kVQCodecFLAC, Variant::FFmpeg},
        {VQFourCC("ATRC"), Variant::None}, // no FFmpeg codec id: opening fails
        {0xC0000000u, Variant::None},
        {0xFFFFFFFFu, Variant::None},
    };
    for (const Case& c : cases) {
        VQMediaFormat format;
        format.audio.codec = c.codec;
        format.audio.sampleFormat = 1;
        format.audio.channelLayout = 3;
        format.audio.sampleRate = 48000;
        VQAudioDecoderHandle* handle = VQPlayerAudioDecoderCreate(format);
        // A mismatch is only recorded, so the handle is still destroyed below and the remaining
        // rows run.
        EXPECT_EQ(variantOf(handle), c.variant) << std::hex << c.codec;
        VQPlayerAudioDecoderDestroy(handle);
    }
}

TEST(AudioDecoderCreate, BytesPerSampleFrame)
{
    // The fields are sample format, channel layout and rate. Format 1 takes 2 bytes a sample and
    // format 0 takes 1; layout 3 has two channels and layout 4 one, so {1, 3} gives 2 * 2 = 4. An
    // unknown format or layout gives 0.
    EXPECT_EQ(AudioBytesPerSampleFrame({1, 3, 8000}), 4);
    EXPECT_EQ(AudioBytesPerSampleFrame({1, 4, 8000}), 2);
    EXPECT_EQ(AudioBytesPerSampleFrame({0, 3, 8000}), 2);
    EXPECT_EQ(AudioBytesPerSampleFrame({0, 4, 8000}), 1);
    EXPECT_EQ(AudioBytesPerSampleFrame({-1, 3, 8000}), 0);
    EXPECT_EQ(AudioBytesPerSampleFrame({1, 0, 8000}), 0);
}

} // namespace
