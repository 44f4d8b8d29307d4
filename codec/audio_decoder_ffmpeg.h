// The FFmpeg audio decoder variant: decodes with FFmpeg, converts what it
// delivers to signed 16-bit interleaved samples, and on request converts
// again to the caller's format, both through libswresample.
#pragma once

#include "codec/audio_decoder.h"
#include "codec/ffmpeg_decoding.h"

struct AVCodecParserContext;
struct SwrContext;

// The parameters a resampler was made for.
struct VQResamplerKey {
    int32_t sampleFormat = -1; // FFmpeg's for the S16 resampler, the engine's otherwise
    uint64_t channelMask = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;

    bool operator==(const VQResamplerKey&) const = default;
};

// The codec context, packet and frame come from VQFFDecoderHandles.
struct VQFFAudioDecoder : VQFFDecoderHandles {
    // Cuts the input into whole frames for codecs whose containers may split
    // frames across packets (MPEG audio in AVI); null for the others.
    AVCodecParserContext* parser = nullptr;
    // MPEG audio: whether the first frame's layer has chosen the decoder.
    bool layerChosen = false;
    SwrContext* s16Resampler = nullptr;
    VQResamplerKey s16Input;
    SwrContext* outputResampler = nullptr;
    VQResamplerKey outputInput;
    VQResamplerKey outputOutput;
    VQBuffer output;
    VQAudioSamples converted;
    VQAudioSamples current;
    int32_t consumed = 0;
    VQBuffer s16;
    int32_t samplesReady = 0;

    VQFFAudioDecoder() = default;
    ~VQFFAudioDecoder();
    VQFFAudioDecoder(const VQFFAudioDecoder&) = delete;
    VQFFAudioDecoder& operator=(const VQFFAudioDecoder&) = delete;
};

class VQPlayerAudioDecoderFFMpeg : public VQPlayerAudioDecoderBase {
public:
    ~VQPlayerAudioDecoderFFMpeg() override;
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetSamples(VQAudioSamples* samples) override;
    int32_t GetInputUsed() override;
    int32_t Reset() override;
    const VQAudioFormatTriple* GetFormat() override;
    void Close() override;

private:
    VQFFAudioDecoder* state_ = nullptr;
};
