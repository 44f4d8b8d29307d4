// The audio decoder interface and the factory that chooses the variant by the
// stream's codec identifier. One thread at a time (the player's worker).
#pragma once

#include "foundation/audio_samples.h"
#include "foundation/handle.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"

#include <cstdint>

// Channels times bytes per sample for formats 0 and 1 with layouts 3 and 4;
// 0 for anything else.
int32_t AudioBytesPerSampleFrame(const VQAudioFormatTriple& format);

class VQPlayerAudioDecoderBase {
public:
    virtual ~VQPlayerAudioDecoderBase() = default;
    // Prepares for the stream's audio part; 1 ready, 0 failed.
    virtual int32_t Open(const VQMediaFormat& format) = 0;
    // Decodes one frame; 1 when samples are ready.
    virtual int32_t Decode(const VQPacket* packet) = 0;
    // Hands out the last decoded block; 1 when one was handed out. A block
    // handed out by reference stays valid until the next Decode, Reset or
    // Close.
    virtual int32_t GetSamples(VQAudioSamples* samples) = 0;
    // Bytes of input used by the last Decode.
    virtual int32_t GetInputUsed() = 0;
    virtual int32_t Reset() = 0;
    // The decoder's format triple, or null.
    virtual const VQAudioFormatTriple* GetFormat() = 0;
    virtual void Close() = 0;
};

using VQAudioDecoderHandle = VQHandle<VQPlayerAudioDecoderBase>;

// The decoder for the audio codec of format, opened; null for codec 0, for
// identifiers from 0xC0000000 up, and when opening fails.
VQAudioDecoderHandle* VQPlayerAudioDecoderCreate(const VQMediaFormat& format);

// Closes and destroys the decoder and frees the handle.
void VQPlayerAudioDecoderDestroy(VQAudioDecoderHandle* handle);
