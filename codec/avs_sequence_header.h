// The AVS video sequence header (GB/T 20090.2).
#pragma once

#include <cstdint>

struct VQAvsSequenceHeader {
    int32_t profile = 0; // profile_id: 0x20 Jizhun, 0x48 broadcasting
    int32_t level = 0;
    int32_t progressive = 0;
    int32_t width = 0; // horizontal_size
    int32_t height = 0;
    int32_t chromaFormat = 0;
    int32_t samplePrecision = 0;
    int32_t aspectRatio = 0;
    int32_t frameRateCode = 0;
    int32_t frameRate = 0; // whole frames per second for the code
    int32_t bitRate = 0; // in units of 400 bit/s
    int32_t lowDelay = 0;
};

// Whole frames per second kept for a frame_rate_code: 24, 30, 50, 60, or 25
// for any other code.
int32_t AvsFrameRate(int32_t frameRateCode);

// Reads the header that begins with its start code 00 00 01 B0. Returns 1 and
// fills header; 0 when the start code is missing, the bytes end before
// low_delay, or the picture size is 0.
int32_t ReadAvsSequenceHeader(const uint8_t* bytes, int32_t length, VQAvsSequenceHeader* header);
