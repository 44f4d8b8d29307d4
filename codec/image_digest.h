// Checksums of decoded pictures: the MD5 of a picture packed as planar 4:2:0
// without padding (all Y rows, then Cb, then Cr), the bytes that FFmpeg's
// framemd5 hashes for -pix_fmt yuv420p. Used by vqtool and the tests to
// compare the engine's decoders with FFmpeg's command-line tool.
#pragma once

#include "foundation/image.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The picture itself when it is I420, else its conversion into scratch (an
// I420 picture of the same size, reallocated only when the size changes);
// null when the picture is not valid or cannot be converted. Other formats go
// through libswscale as FFmpeg's tool converts them (full-range formats are
// brought to limited range); without libswscale, the fallback routines.
const VQImage* ImageAsI420(const VQImage& image, VQImage* scratch);

// Hex MD5 over the Y, Cb and Cr rows of an I420 picture.
std::string ImageMd5I420(const VQImage& i420);

// Calls write(bytes, count) for each row of Y, then Cb, then Cr.
template <typename Write>
void ForEachI420Row(const VQImage& i420, Write&& write)
{
    const int32_t cw = (i420.width + 1) / 2;
    const int32_t ch = (i420.height + 1) / 2;
    for (int32_t row = 0; row < i420.height; ++row)
        write(i420.plane[0] + static_cast<ptrdiff_t>(i420.stride[0]) * row, i420.width);
    for (int plane = 1; plane < 3; ++plane)
        for (int32_t row = 0; row < ch; ++row)
            write(i420.plane[plane] + static_cast<ptrdiff_t>(i420.stride[plane]) * row, cw);
}
