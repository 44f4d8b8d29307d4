// The part the PCM and G.711 decoders share: the block they hand out lies in
// their own output buffer, in the format taken from the stream at Open.
#pragma once

#include "codec/audio_decoder.h"

class VQAudioDecoderOwnBlock : public VQPlayerAudioDecoderBase {
public:
    // Points samples at the output block; its format is left as it is.
    int32_t GetSamples(VQAudioSamples* samples) override;
    int32_t Reset() override;
    const VQAudioFormatTriple* GetFormat() override;
    void Close() override {}

protected:
    // Takes the format triple of the stream's audio part.
    void takeFormat(const VQMediaFormat& format);

    VQBuffer output_;
    VQAudioFormatTriple format_;
};
