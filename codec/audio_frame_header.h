// Headers of the framed audio formats carried in transport streams: MPEG
// audio (layers 1-3), AAC in ADTS and in LOAS/LATM, AC-3 and E-AC-3. Each
// header gives the frame's size in bytes and what it decodes to.
#pragma once

#include <cstdint>

enum class VQAudioFrameKind : int32_t {
    None = 0,
    MpegAudio, // MPEG-1/2/2.5 audio, layer in `layer`
    Adts, // AAC with an ADTS header
    Loas, // AAC in LATM with the LOAS sync layer
    Ac3,
    Eac3,
};

struct VQAudioFrameHeader {
    VQAudioFrameKind kind = VQAudioFrameKind::None;
    int32_t size = 0; // bytes of the whole frame, header included
    int32_t sampleRate = 0; // 0 when the header does not tell (LOAS without its configuration)
    int32_t channels = 0;
    int32_t samples = 0; // samples per channel the frame decodes to
    int32_t layer = 0; // MPEG audio only
    int32_t dependent = 0; // E-AC-3 only: a dependent substream of the frame before
};

// The bytes a header needs before VQReadAudioFrameHeader can judge it.
constexpr int32_t kVQAudioHeaderBytes = 7;

// Reads the frame header at p (avail bytes, at least kVQAudioHeaderBytes);
// false when no valid header of a known kind begins there. A LOAS frame
// whose stream configuration is in it (avail must then hold the whole
// frame for it to be read) also gives the rate, channels and samples.
bool VQReadAudioFrameHeader(const uint8_t* p, int32_t avail, VQAudioFrameHeader* header);

// The engine's codec identifier for a header's kind and layer.
uint32_t VQAudioFrameCodec(const VQAudioFrameHeader& header);
