// H.264 picture order counts (the decoding process's three POC types), kept
// across the pictures of a stream in decoding order so that display order
// can be told without decoding.
#pragma once

#include "codec/h264_sps.h"

#include <cstdint>

class VQH264Poc {
public:
    // The order count of the picture (frame or field) whose first slice has
    // this header: min(top, bottom) for a frame, the field's own for a field.
    // Pictures must be given in decoding order, one call each.
    int64_t Next(const VQSpsInfo& sps, const VQSliceHeader& slice);
    void Reset() { *this = VQH264Poc(); }

private:
    int64_t prevPocMsb_ = 0;
    int64_t prevPocLsb_ = 0;
    int64_t prevFrameNumOffset_ = 0;
    int64_t prevFrameNum_ = 0;
};
