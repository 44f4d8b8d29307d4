// The AVC decoder configuration record (ISO/IEC 14496-15) that MP4 and
// Matroska carry for H.264 tracks.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

struct VQAvcConfig {
    int32_t version = 0;
    int32_t profile = 0;
    int32_t compatibility = 0;
    int32_t level = 0;
    int32_t nalLengthSize = 0; // 1 to 4
    int32_t spsCount = 0;
    int32_t ppsCount = 0;
    // The parameter sets in start-code form: each as 00 00 01 and its bytes.
    VQBuffer sps;
    VQBuffer pps;

    VQAvcConfig() = default;
    VQAvcConfig(const VQAvcConfig&) = delete;
    VQAvcConfig& operator=(const VQAvcConfig&) = delete;
};

// Returns 1 and fills config (its buffers are emptied first); 0 when the
// record ends early, a parameter set's length runs past the record, or a
// buffer cannot grow.
int32_t ReadAvcConfig(const uint8_t* bytes, int32_t length, VQAvcConfig* config);
