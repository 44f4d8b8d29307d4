// Scaling and pixel-format conversion of VQImage pictures through libswscale.
// A scaler keeps its SwsContext across calls and rebuilds it only when the
// size or format of source or destination changes. One thread at a time.
#pragma once

#include "foundation/image.h"

#include <cstdint>

struct SwsContext;

struct VQFFScaler {
    // Width, height, format of the last source and destination (-1: none).
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    int32_t sourceFormat = kVQPixNone;
    int32_t sourceFFmpegFormat = -1; // a source given in FFmpeg's own format
    int32_t sourceRange = -1;        // its YUV range: -1 the format's, 0 limited, 1 full
    int32_t destinationWidth = 0;
    int32_t destinationHeight = 0;
    int32_t destinationFormat = kVQPixNone;
    SwsContext* context = nullptr;
    // Buffer from av_image_alloc (freed with av_free) and its description.
    uint8_t* pictureBuffer = nullptr;
    VQImage ownPicture;
    int32_t flags = 4; // SWS_BICUBIC

    VQFFScaler();
    ~VQFFScaler();
    VQFFScaler(const VQFFScaler&) = delete;
    VQFFScaler& operator=(const VQFFScaler&) = delete;
};

// A fresh heap scaler, or null when memory is short.
VQFFScaler* ScalerInit();
// Frees the context and the picture buffer.
void ScalerRelease(VQFFScaler* scaler);
// Allocates a picture of the format and size that image names into the
// scaler's own picture; sets the destination key. 0 on failure.
int32_t ScalerAllocPicture(VQFFScaler* scaler, const VQImage* image);
// Scales and converts source into destination (both valid); with flip,
// plane 0 of the destination is written bottom-up. 0 when a record is not
// valid or libswscale is not available or refuses the conversion.
int32_t ScalerScale(VQFFScaler* scaler, VQImage* destination, const VQImage* source,
                    int32_t flip);
// The engine format that shows an FFmpeg pixel format the engine has no
// equivalent of (high bit depths, other subsamplings, packed or paletted
// RGB): the 8-bit format with the same chroma size where there is one
// (4:2:0, 4:2:2, 4:4:4, grey, planar RGB), BGR32 for other RGB, I420 for
// other YUV. -1 for hardware and bitstream formats, or without libavutil.
int32_t ScalerDisplayFormat(int32_t ffmpegFormat);
// Scales and converts a picture in an FFmpeg pixel format (planes and
// strides as FFmpeg gives them) into destination (valid). A YUV or grey
// source's range is `range` (0 limited, 1 full, as the decoder reports it;
// -1: the one libswscale gives the format), which ffmpeg's scale filter
// honours too; the destination keeps its format's range. 0 when libswscale
// is not available or refuses the conversion.
int32_t ScalerScaleFFmpeg(VQFFScaler* scaler, VQImage* destination, int32_t ffmpegFormat,
                          int32_t range, const uint8_t* const planes[4], const int strides[4],
                          int32_t width, int32_t height);
// Converts a picture in an FFmpeg pixel format (planes and strides as FFmpeg
// gives them) into the scaler's own picture of ScalerDisplayFormat, the way
// libswscale turns it into 8 bits, and describes that picture in image
// (which does not own it; it stays valid until the next conversion). 0 when
// the format has no display format or libswscale refuses it.
int32_t ScalerConvertFFmpeg(VQFFScaler* scaler, int32_t ffmpegFormat, int32_t range,
                            const uint8_t* const planes[4], const int strides[4], int32_t width,
                            int32_t height, VQImage* image);
// ScalerRelease, then frees a scaler made by ScalerInit.
void ScalerFree(VQFFScaler* scaler);
