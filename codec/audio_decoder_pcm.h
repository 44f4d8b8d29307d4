// Linear PCM passed through unchanged.
#pragma once

#include "codec/audio_decoder_block.h"

// Passes payload bytes through undecoded, so the input used equals the output block's length.
class VQPlayerAudioDecoderPCM : public VQAudioDecoderOwnBlock {
public:
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetInputUsed() override;
};
