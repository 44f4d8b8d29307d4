// The picture record: size, pixel format, up to four planes with strides and
// a timestamp. The functions that lay out, allocate, copy and convert it live
// in codec/pixel_format.h.
#pragma once

#include <cstdint>

enum VQPixelFormat : int32_t {
    kVQPixNone = -1,
    kVQPixI420 = 0,
    kVQPixYUY2 = 1,
    kVQPixYUV444 = 2,
    kVQPixBGR24 = 3,
    kVQPixBGR32 = 4,
    kVQPixRGBP = 5,
    kVQPixGRAY8 = 6,
    kVQPixYUVJ420 = 7,
    kVQPixYUV422 = 8,
    kVQPixYUVJ422 = 9,
    kVQPixNV12 = 10,
};
constexpr int32_t kVQPixFormatCount = 11;

struct VQImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = kVQPixNone;
    // Producer's values carried unchanged through copies and conversions.
    uint32_t carried0 = 0;
    uint32_t carried1 = 0;
    int64_t timestamp = -1;
    uint8_t* plane[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t stride[4] = {0, 0, 0, 0};
    uint32_t carried2 = 0;
    // Set: plane[0] starts a buffer this record allocated (new uint8_t[]) and
    // frees (delete[]); a VQPicture frees it on destruction.
    bool owns = true;
};
