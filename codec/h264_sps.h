// The picture size and the declared frame rate of an H.264 sequence
// parameter set.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

struct VQSpsInfo {
    int32_t width = 0; // after cropping
    int32_t height = 0;
    int32_t cropLeft = 0; // in pixels
    int32_t cropTop = 0;
    // The frame rate of the VUI timing (time_scale / (2 x num_units_in_tick)),
    // 0/0 when the SPS gives none.
    int64_t rateNumerator = 0;
    int64_t rateDenominator = 0;
};

// Reads an SPS NAL unit given with a 3-byte start code in front (00 00 01 and
// a header of type 7), as stored: emulation-prevention bytes are removed
// before the fields are read.
// Returns 1 and fills info (the rate only when the VUI timing is read whole);
// 0 when the bytes are not an SPS, end before the cropping fields, hold values outside the syntax's ranges, or give a coded
// size above 65536 or a cropped size below 1. On failure info is unchanged.
int32_t ReadH264Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info);

// Stores the bytes in buffer (Assign), then reads them as ReadH264Sps does.
int32_t KeepH264Sps(VQBuffer* buffer, const uint8_t* bytes, int32_t length, VQSpsInfo* info);
