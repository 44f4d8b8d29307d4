// Linear PCM passed through unchanged.
#pragma once

#include "codec/audio_decoder.h"

class VQPlayerAudioDecoderPCM : public VQPlayerAudioDecoderBase {
public:
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetSamples(VQAudioSamples* samples) override;
    int32_t GetInputUsed() override;
    int32_t Reset() override;
    const VQAudioFormatTriple* GetFormat() override;
    void Close() override;

private:
    VQBuffer output_;
    VQAudioFormatTriple format_;
};
