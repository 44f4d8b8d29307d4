// Quarter-turn rotation, plane by plane.
#include "codec/image_rotate.h"

#include "codec/pixel_format.h"

namespace {

// Planes, and the horizontal and vertical chroma shift, of a format that can
// be turned; 0 planes for the others.
struct PlaneLayout {
    int32_t planes;
    int32_t shift;
};

PlaneLayout layoutOf(int32_t format)
{
    switch (format) {
    case kVQPixI420:
    case kVQPixYUVJ420:
        return {3, 1};
    case kVQPixYUV444:
    case kVQPixRGBP:
        return {3, 0};
    case kVQPixGRAY8:
        return {1, 0};
    default:
        return {0, 0};
    }
}

// One plane of width w and height h turned into a plane of the turned size.
void rotatePlane(const uint8_t* src, int32_t srcStride, int32_t w, int32_t h, int32_t degrees, uint8_t* dst,
                 int32_t dstStride)
{
    if (degrees == 180) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* in = src + static_cast<int64_t>(h - 1 - y) * srcStride;
            uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
            for (int32_t x = 0; x < w; ++x)
                out[x] = in[w - 1 - x];
        }
        return;
    }
    // 90: the turned picture's row y is the source's column y, read bottom
    // up; 270: the source's column w - 1 - y, read top down.
    for (int32_t y = 0; y < w; ++y) {
        uint8_t* out = dst + static_cast<int64_t>(y) * dstStride;
        if (degrees == 90) {
            for (int32_t x = 0; x < h; ++x)
                out[x] = src[static_cast<int64_t>(h - 1 - x) * srcStride + y];
        } else {
            for (int32_t x = 0; x < h; ++x)
                out[x] = src[static_cast<int64_t>(x) * srcStride + (w - 1 - y)];
        }
    }
}

} // namespace

bool CanRotateImage(int32_t format)
{
    return layoutOf(format).planes != 0;
}

int32_t RotateImage(const VQImage& source, int32_t degrees, VQImage* destination)
{
    const PlaneLayout layout = layoutOf(source.format);
    if (!destination || layout.planes == 0 || !IsValidImage(source) ||
        (degrees != 90 && degrees != 180 && degrees != 270))
        return 0;
    const bool quarter = degrees != 180;
    const int32_t width = quarter ? source.height : source.width;
    const int32_t height = quarter ? source.width : source.height;
    if (!IsValidImage(*destination) || !destination->owns || destination->format != source.format ||
        destination->width != width || destination->height != height) {
        if (!AllocateImage(source.format, width, height, destination))
            return 0;
    }
    for (int32_t p = 0; p < layout.planes; ++p) {
        const int32_t shift = p == 0 ? 0 : layout.shift;
        const int32_t w = (source.width + (1 << shift) - 1) >> shift;
        const int32_t h = (source.height + (1 << shift) - 1) >> shift;
        rotatePlane(source.plane[p], source.stride[p], w, h, degrees, destination->plane[p], destination->stride[p]);
    }
    destination->timestamp = source.timestamp;
    destination->carried0 = source.carried0;
    destination->carried1 = source.carried1;
    destination->carried2 = source.carried2;
    return 1;
}
