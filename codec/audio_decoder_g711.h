// G.711 A-law and mu-law expanded to signed 16-bit little-endian samples.
#pragma once

#include "codec/audio_decoder_block.h"

// The sample of one G.711 byte.
int16_t G711ALawSample(uint8_t byte);
int16_t G711MuLawSample(uint8_t byte);

class VQPlayerAudioDecoderG7XX : public VQAudioDecoderOwnBlock {
public:
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetInputUsed() override;

private:
    uint32_t codec_ = 0;
    int32_t inputUsed_ = 0;
    int32_t aLaw_ = 0; // 1 A-law, 0 mu-law
};
