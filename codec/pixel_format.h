// Functions that lay out, allocate, describe, copy and convert VQImage
// pictures, and the mapping between the engine's pixel formats and FFmpeg's.
//
// Layouts (w, h the picture size; cw = (w + 1) / 2, ch = (h + 1) / 2 the
// chroma size, which is w / 2 and h / 2 for the even sizes the formats are
// meant for; rounding up keeps odd sizes inside their buffer):
//   0 I420, 7 YUVJ420  Y (w), Cb at w*h (cw), Cr after ch rows of Cb (cw)
//   1 YUY2             Y0 Cb Y1 Cr, one plane (4*cw)
//   2 YUV444           Y, Cb, Cr full size (w)
//   3 BGR24            B G R, one plane (w*3 rounded up to 4)
//   4 BGR32            B G R filler, one plane (4*w)
//   5 RGBP             R, G, B planes full size (w)
//   6 GRAY8            Y only (w rounded up to 4)
//   8 YUV422, 9 YUVJ422 Y (w), Cb at w*h (cw), Cr after h rows of Cb (cw)
//   10 NV12            Y (w), interleaved Cb Cr pairs at w*h (2*cw)
// Plane 1 is Cb for every YUV format.
#pragma once

#include "foundation/image.h"

#include <cstdint>

// Plane 0 set, format 0..10, width and height non-zero.
bool IsValidImage(const VQImage& image);

// Buffer size of a picture; 0 for a format outside 0..10 or a size <= 0.
int32_t ImageSize(int32_t width, int32_t height, int32_t format);

// Stride of plane 0.
int32_t RowBytes(int32_t width, int32_t format);

// Sets size, format, planes and strides for buffer. Without a buffer nothing
// changes, except that formats 7 and 9 still get their format value.
void LayoutImage(int32_t format, int32_t width, int32_t height, VQImage* image,
                 uint8_t* buffer);

// Allocates ImageSize bytes (new uint8_t[], released with delete[]) and lays
// the record out on them; the record then owns the buffer (a buffer it owned
// before is released first). 0 when the size is 0 or the allocation fails.
int32_t AllocateImage(int32_t format, int32_t width, int32_t height, VQImage* image);

// Frees plane 0 if the record owns it, then empties the record.
void ReleaseImage(VQImage* image);

// Releases the record, then describes the given planes without owning them.
void DescribeImage(VQImage* image, int32_t format, uint8_t* const planes[4],
                   const int32_t strides[4], int32_t width, int32_t height);

// Copies source into destination row by row, reallocating the destination
// when it is not valid or differs in format or size; with flip the rows of
// every plane are written bottom-up. Carries timestamp and carried words.
// 1 on success, 0 when source is not valid or the allocation fails.
int32_t CopyImage(VQImage* destination, const VQImage* source, int32_t flip);

// Copies source into a buffer of the destination's own; the destination's
// timestamp becomes -1 and its carried words 0. 1 on success.
int32_t CopyImageFrom(VQImage* destination, const VQImage* source);

// Converts source into the (valid) destination's format: a copy for equal
// formats, else libswscale when it is available, else the fixed-point
// fallback routines. 0 when either record is not valid or an allocation fails.
int32_t ConvertImage(VQImage* destination, const VQImage* source, int32_t flip);

// Exchanges planes 1 and 2 of a valid record of format 0, 2, 7, 8 or 9.
int32_t SwapChroma(VQImage* image);

// Rows of plane (0..3) of a picture of this format and height; 0 for a
// plane the format does not use.
int32_t ImagePlaneRows(int32_t format, int32_t height, int32_t plane);

// Mapping to and from FFmpeg's AVPixelFormat values; -1 for none. format 4
// is FFmpeg's BGR0 and format 5 its GBRP (whose planes are G, B, R: see
// ImagePlanesForFFmpeg).
int32_t PixelFormatToFFmpeg(int32_t format);
int32_t PixelFormatFromFFmpeg(int32_t ffmpegFormat);

// Describes (without owning) planes in FFmpeg's order for the format: the
// inverse of ImagePlanesForFFmpeg. An unmapped format (-1) keeps FFmpeg's
// planes as they are.
void DescribeFFmpegPicture(VQImage* image, int32_t format, uint8_t* const planes[],
                           const int strides[], int32_t width, int32_t height);

// Planes and strides of a record in the order FFmpeg expects them for its
// pixel format (RGBP's R, G, B become G, B, R).
void ImagePlanesForFFmpeg(const VQImage& image, uint8_t* planes[4], int strides[4]);
