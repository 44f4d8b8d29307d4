// The display order of H.264 pictures stored in decoding order (AVI keeps no
// presentation times): picture order counts of every type, from the
// parameter sets and each picture's first slice header.
#pragma once

#include "codec/h264_poc.h"
#include "codec/h264_sps.h"

#include <cstdint>
#include <memory>

class VQH264PictureOrder {
public:
    VQH264PictureOrder();
    ~VQH264PictureOrder();

    // Walks the Annex B NAL units of one access unit, the units of the
    // stream in decoding order one call each: parameter sets are kept, the
    // first slice gives the picture's order count within its IDR period
    // (*count) and whether it is an IDR picture. 1 when a slice of a frame
    // was read; 0 otherwise (no slice, a field, a parameter set not seen, or
    // bytes that end inside the header).
    int32_t Next(const uint8_t* bytes, int32_t length, int64_t* count, bool* idr);
    // The most max_num_reorder_frames of the sequence parameter sets the
    // pictures read so far used; -1 when none gave it.
    int32_t DeclaredReorderDepth() const { return declaredDepth_; }

private:
    struct ParameterSets;
    std::unique_ptr<ParameterSets> sets_;
    VQH264Poc poc_;
    int32_t declaredDepth_ = -1;
};
