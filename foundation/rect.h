// A region of a picture in fractions of its width and height.
#pragma once

#include <cstdint>

// player/vqplayer.h declares the same records under the same guard.
#ifndef VQ_RECT_RECORDS_DECLARED
#define VQ_RECT_RECORDS_DECLARED
struct VQRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct VQRectF {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    // Clamps every edge into [0, 1], then orders left/right and top/bottom.
    void Normalize();
    // Each edge times the size, truncated towards zero.
    VQRect ToPixels(int32_t width, int32_t height) const;
};
#endif
