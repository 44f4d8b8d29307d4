// A block of decoded samples and its format, as audio decoders hand them out
// and audio renderers take them in.
#pragma once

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
