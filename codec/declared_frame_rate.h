// The frame rate a key frame's own headers declare: the VUI timing of the
// H.264 SPS it carries, or the frame rate code of the MPEG-1/2 sequence
// header in front of it.
#pragma once

#include <cstdint>

struct VQFrameRate {
    int32_t numerator = 0;
    int32_t denominator = 0;
};

// True with the rate in terms below 32768 (as a stream description stores
// them) when the frame's headers declare one.
bool VQDeclaredFrameRate(uint32_t codec, const uint8_t* frame, int32_t size, VQFrameRate* rate);
