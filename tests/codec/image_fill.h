// Small helpers for building and comparing test pictures.
#pragma once

#include "codec/pixel_format.h"
#include "foundation/image.h"

#include <cstdint>
#include <cstdlib>

// Deterministic pseudo-random bytes (xorshift).
class TestBytes {
public:
    // A zero state would stay zero through every shift and XOR, so seed 0 is replaced by 1.
    explicit TestBytes(uint32_t seed) : state_(seed ? seed : 1) {}
    uint8_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint8_t>(state_ >> 7);
    }

private:
    uint32_t state_;
};

// Fills every byte a picture's planes use (rows x bytes per row).
inline void FillImage(VQImage* image, uint32_t seed, int lowest = 0, int highest = 255)
{
    TestBytes bytes(seed);
    for (int plane = 0; plane < 3; ++plane) {
        if (!image->plane[plane])
            continue;
        const int rows = ImagePlaneRows(image->format, image->height, plane);
        const int span = std::abs(image->stride[plane]);
        for (int row = 0; row < rows; ++row) {
            // The offset is widened before the multiplication and may be negative, so a bottom-up
            // picture is walked backwards from its first row.
            uint8_t* p = image->plane[plane] + static_cast<ptrdiff_t>(image->stride[plane]) * row;
            // Bytes are folded into the range from lowest to highest inclusive: with 16 and 235
            // the modulus is 220, so a byte of 230 becomes 16 + 10 = 26.
            for (int x = 0; x < span; ++x)
                p[x] = static_cast<uint8_t>(lowest + bytes.next() % (highest - lowest + 1));
        }
    }
}

inline uint8_t At(const VQImage& image, int plane, int x, int row)
{
    return image.plane[plane][static_cast<ptrdiff_t>(image.stride[plane]) * row + x];
}
