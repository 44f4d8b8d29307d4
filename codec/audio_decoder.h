// The audio decoder interface, the sample-block record and the factory that
// chooses the variant by the stream's codec identifier. One thread at a time
// (the player's worker).
#pragma once

#include "foundation/handle.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"

#include <cstdint>

// The first three fields of a VQAudioFormat: sample format (0 unsigned 8-bit,
// 1 signed 16-bit, -1 other), channel layout (3 stereo, 4 mono, 0 other),
// sample rate in Hz.
struct VQAudioFormatTriple {
    int32_t sampleFormat = -1;
    int32_t channelLayout = 0;
    int32_t sampleRate = 0;
};

// One block of decoded samples. On input to GetSamples, size is the capacity
// of the caller's buffer (0: no limit).
struct VQAudioSamples {
    uint8_t* data = nullptr;
    int32_t size = 0;
    VQAudioFormatTriple format;
    // Copied along with the record, never interpreted.
    uint32_t carried[2] = {0, 0};
};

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
