// Linear PCM: the native layouts (8-bit unsigned, 16-bit little-endian) pass
// through unchanged; the other layouts (unsigned 8-bit as PCU8, 16-bit
// big-endian, 24- and 32-bit of either byte order) become signed 16-bit
// little-endian, keeping each sample's top 16 bits; float samples are scaled
// and rounded; A-law (QALW) is expanded by the G.711 reference formula.
#pragma once

#include "codec/audio_decoder_block.h"

class VQPlayerAudioDecoderPCM : public VQAudioDecoderOwnBlock {
public:
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetInputUsed() override;

    // True for the identifiers this decoder takes.
    static bool Takes(uint32_t codec);

private:
    int32_t bytesPerSample_ = 0; // 0: passed through
    bool bigEndian_ = false;
    bool aLaw_ = false;
    bool floating_ = false;
};
