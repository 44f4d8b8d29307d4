// Converts a YUY2 image (BT.601, video range) to 32-bit BGRX pixels while
// scaling it to another size by nearest-neighbour sampling.
#pragma once

#include <cstdint>
#include <memory>

class Yuy2Scaler {
public:
    // Prepares the sampling tables for one source and one destination size;
    // false when memory is short. Sizes are positive.
    bool prepare(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);

    // Converts the whole source into the target; pitches are in bytes.
    void convert(const uint8_t* source, int sourcePitch, uint8_t* target, int targetPitch);

private:
    void convertRow(const uint8_t* source, uint32_t* pixels) const;

    int sourceWidth_ = 0;
    int sourceHeight_ = 0;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    std::unique_ptr<int[]> sourceColumn_;   // per target column
    std::unique_ptr<int[]> sourceRow_;      // per target row
    std::unique_ptr<uint32_t[]> rowPixels_; // one source row in BGRX
};
