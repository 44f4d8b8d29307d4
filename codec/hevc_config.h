// The HEVC decoder configuration record (ISO/IEC 14496-15 'hvcC') that MP4
// and Matroska carry for H.265 tracks.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

struct VQHevcConfig {
    int32_t version = 0;
    int32_t profile = 0;
    int32_t level = 0;
    int32_t nalLengthSize = 0; // 1, 2 or 4
    // The VPS, SPS and PPS units of the record in start-code form (each as
    // 00 00 01 and its bytes), in the record's order; other arrays are left
    // out.
    VQBuffer parameterSets;
    // The first SPS, in the same form.
    VQBuffer sps;

    VQHevcConfig() = default;
    VQHevcConfig(const VQHevcConfig&) = delete;
    VQHevcConfig& operator=(const VQHevcConfig&) = delete;
};

// Returns 1 and fills config (its buffers are emptied first); 0 when the
// record ends early, a unit's length runs past the record, the length size
// is 3, or a buffer cannot grow.
int32_t ReadHevcConfig(const uint8_t* bytes, int32_t length, VQHevcConfig* config);
