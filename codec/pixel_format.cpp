// Picture layout, allocation, copying and the conversion entry point.
#include "codec/pixel_format.h"

#include "codec/convert_fallback.h"
#include "codec/ff_scaler.h"

#include <cstddef>
#include <cstring>
#include <new>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

// Spare bytes after every allocated picture: vector code in conversion
// libraries may touch a few bytes past the last row.
constexpr int32_t kImageTailBytes = 64;

// Rounds up so that an odd picture still has a chroma sample for its last column: a width of 5
// gives 3, a width of 4 gives 2.
int32_t chromaWidth(int32_t width)
{
    return (width + 1) / 2;
}

int32_t chromaHeight(int32_t height)
{
    return (height + 1) / 2;
}

// Guards the table lookup in PixelFormatToFFmpeg as well as record checks, so the format values
// have to stay contiguous from 0.
bool isFormat(int32_t format)
{
    return format >= 0 && format < kVQPixFormatCount;
}

// For one format, the number of planes in use and, for each of them, its row count and the bytes
// of picture data in a row. Entries past count are 0.
struct PlaneShape {
    int32_t count;
    int32_t rows[3];
    int32_t bytes[3];
};

// The rows and bytes per row of each plane that a copy moves.
PlaneShape planeShape(int32_t format, int32_t w, int32_t h)
{
    // These are bytes of picture data, not strides: a BGR24 row of width 5 is 15 bytes here
    // although RowBytes gives 16, so a copy leaves the padding alone. An unknown format yields
    // count 0, which makes the loops over planes do nothing.
    const int32_t cw = chromaWidth(w);
    const int32_t ch = chromaHeight(h);
    switch (format) {
    case kVQPixI420:
    case kVQPixYUVJ420:
        return {3, {h, ch, ch}, {w, cw, cw}};
    case kVQPixYUV422:
    case kVQPixYUVJ422:
        return {3, {h, h, h}, {w, cw, cw}};
    case kVQPixYUV444:
    case kVQPixRGBP:
        return {3, {h, h, h}, {w, w, w}};
    case kVQPixNV12:
        return {2, {h, ch, 0}, {w, 2 * cw, 0}};
    case kVQPixYUY2:
        return {1, {h, 0, 0}, {4 * cw, 0, 0}};
    case kVQPixBGR24:
        return {1, {h, 0, 0}, {3 * w, 0, 0}};
    case kVQPixBGR32:
        return {1, {h, 0, 0}, {4 * w, 0, 0}};
    case kVQPixGRAY8:
        return {1, {h, 0, 0}, {w, 0, 0}};
    default:
        return {0, {0, 0, 0}, {0, 0, 0}};
    }
}

void copyPlane(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
               int32_t rows, int32_t bytes, bool flip)
{
    // Flipping starts at the last destination row and walks upwards while the source is still read
    // from its first row. With 3 rows and a stride of 8 the writes go to offsets 16, 8 and 0. The
    // cast comes before the multiplication so that the offset is not computed in 32 bits.
    if (flip) {
        dst += static_cast<ptrdiff_t>(dstStride) * (rows - 1);
        dstStride = -dstStride;
    }
    for (int32_t row = 0; row < rows; ++row) {
        std::memcpy(dst, src, static_cast<size_t>(bytes));
        dst += dstStride;
        src += srcStride;
    }
}

void carryValues(VQImage* destination, const VQImage& source)
{
    destination->timestamp = source.timestamp;
    destination->carried0 = source.carried0;
    destination->carried1 = source.carried1;
    destination->carried2 = source.carried2;
}

} // namespace

bool IsValidImage(const VQImage& image)
{
    // Looks at plane 0 alone; a record with a missing chroma plane passes, which is why CopyImage
    // tests the other planes itself.
    return image.plane[0] && isFormat(image.format) && image.width > 0 && image.height > 0;
}

int32_t ImageSize(int32_t width, int32_t height, int32_t format)
{
    // The size limit also keeps the 32-bit arithmetic in RowBytes from overflowing, as 24 * 65536
    // + 31 is far below the int32_t maximum.
    if (width <= 0 || height <= 0 || width > 65536 || height > 65536)
        return 0;
    const int64_t w = width;
    const int64_t h = height;
    const int64_t cw = chromaWidth(width);
    const int64_t ch = chromaHeight(height);
    int64_t size = 0;
    switch (format) {
    case kVQPixI420:
    case kVQPixYUVJ420:
    case kVQPixNV12:
        // Has to agree with the plane offsets in LayoutImage. For 5 x 3 in I420, cw is 3 and ch is
        // 2, so the size is 15 + 2 * 6 = 27: Cb starts at 15, Cr at 21, and Cr ends exactly at 27.
        size = w * h + 2 * cw * ch;
        break;
    case kVQPixYUY2:
        size = 4 * cw * h;
        break;
    case kVQPixYUV444:
    case kVQPixRGBP:
        size = 3 * w * h;
        break;
    case kVQPixBGR24:
    case kVQPixGRAY8:
        size = static_cast<int64_t>(RowBytes(width, format)) * h;
        break;
    case kVQPixBGR32:
        size = 4 * w * h;
        break;
    case kVQPixYUV422:
    case kVQPixYUVJ422:
        size = w * h + 2 * cw * h;
        break;
    default:
        return 0;
    }
    // The tail bytes are not part of the result, but room for them is kept so that the addition in
    // AllocateImage cannot overflow. A picture too large for that counts as size 0, which callers
    // treat as a failure.
    return size > INT32_MAX - kImageTailBytes ? 0 : static_cast<int32_t>(size);
}

int32_t RowBytes(int32_t width, int32_t format)
{
    switch (format) {
    case kVQPixYUY2:
        return 4 * chromaWidth(width);
    case kVQPixBGR24:
        // Rounds the row up to a multiple of 4 bytes: for width 5, (120 + 31) / 8 is 18, and
        // clearing the low two bits gives 16 for 15 bytes of pixels.
        return ((24 * width + 31) / 8) & ~3;
    case kVQPixBGR32:
        return 4 * width;
    case kVQPixGRAY8:
        return ((8 * width + 31) / 8) & ~3;
    default:
        return width;
    }
}

void LayoutImage(int32_t format, int32_t width, int32_t height, VQImage* image,
                 uint8_t* buffer)
{
    if (!image)
        return;
    if (!buffer) {
        if (format == kVQPixYUVJ420 || format == kVQPixYUVJ422)
            image->format = format;
        return;
    }
    // Overwrites the plane pointers without freeing anything and leaves the ownership flag alone,
    // so a buffer the record owns must be released before this point, as AllocateImage does.
    image->width = width;
    image->height = height;
    image->format = format;
    // Clears all four planes first, so that a format with fewer planes does not keep pointers from
    // an earlier layout.
    for (int i = 0; i < 4; ++i) {
        image->plane[i] = nullptr;
        image->stride[i] = 0;
    }
    const int32_t cw = chromaWidth(width);
    const int32_t ch = chromaHeight(height);
    const ptrdiff_t lumaBytes = static_cast<ptrdiff_t>(width) * height;
    image->plane[0] = buffer;
    image->stride[0] = RowBytes(width, format);
    switch (format) {
    case kVQPixI420:
    case kVQPixYUVJ420:
        image->plane[1] = buffer + lumaBytes;
        image->plane[2] = image->plane[1] + static_cast<ptrdiff_t>(cw) * ch;
        image->stride[1] = image->stride[2] = cw;
        break;
    case kVQPixYUV422:
    case kVQPixYUVJ422:
        image->plane[1] = buffer + lumaBytes;
        image->plane[2] = image->plane[1] + static_cast<ptrdiff_t>(cw) * height;
        image->stride[1] = image->stride[2] = cw;
        break;
    case kVQPixYUV444:
    case kVQPixRGBP:
        image->plane[1] = buffer + lumaBytes;
        image->plane[2] = buffer + 2 * lumaBytes;
        image->stride[1] = image->stride[2] = width;
        break;
    case kVQPixNV12:
        image->plane[1] = buffer + lumaBytes;
        image->stride[1] = 2 * cw;
        break;
    default:
        break;
    }
}

int32_t AllocateImage(int32_t format, int32_t width, int32_t height, VQImage* image)
{
    if (!image)
        return 0;
    const int32_t size = ImageSize(width, height, format);
    if (size == 0)
        return 0;
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves the
    // record and its picture as they were.
    uint8_t* buffer = new (std::nothrow) uint8_t[size + kImageTailBytes];
    if (!buffer)
        return 0;
    // Planes 1 and 2 point into the same buffer as plane 0, so this one delete[] frees the whole
    // picture. A borrowed buffer is just dropped.
    if (image->owns)
        delete[] image->plane[0];
    image->plane[0] = nullptr;
    LayoutImage(format, width, height, image, buffer);
    image->owns = true;
    return 1;
}

void ReleaseImage(VQImage* image)
{
    if (!image)
        return;
    if (image->owns)
        delete[] image->plane[0];
    *image = VQImage{};
}

void DescribeImage(VQImage* image, int32_t format, uint8_t* const planes[4],
                   const int32_t strides[4], int32_t width, int32_t height)
{
    if (!image)
        return;
    // Releasing also resets the record, so planes and strides must not be the record's own arrays:
    // they would be cleared before the loop below reads them.
    ReleaseImage(image);
    image->format = format;
    image->width = width;
    image->height = height;
    for (int i = 0; i < 4; ++i) {
        image->plane[i] = planes ? planes[i] : nullptr;
        image->stride[i] = strides ? strides[i] : 0;
    }
    image->owns = false;
}

int32_t CopyImage(VQImage* destination, const VQImage* source, int32_t flip)
{
    if (!destination || !source || destination == source || !IsValidImage(*source))
        return 0;
    // The source planes are checked before the destination is touched, so an incomplete source
    // leaves the destination unchanged.
    const PlaneShape shape = planeShape(source->format, source->width, source->height);
    for (int32_t i = 0; i < shape.count; ++i) {
        if (!source->plane[i])
            return 0;
    }
    // A destination that already matches is written in place, whether it owns its planes or
    // borrows them; this lets a caller copy into memory it has described itself.
    if (!IsValidImage(*destination) || destination->format != source->format ||
        destination->width != source->width || destination->height != source->height) {
        // The old picture is gone before the new one is allocated, so when the allocation fails
        // the destination is left empty.
        ReleaseImage(destination);
        if (!AllocateImage(source->format, source->width, source->height, destination))
            return 0;
    }
    for (int32_t i = 0; i < shape.count; ++i) {
        if (!destination->plane[i])
            return 0;
        copyPlane(destination->plane[i], destination->stride[i], source->plane[i],
                  source->stride[i], shape.rows[i], shape.bytes[i], flip != 0);
    }
    carryValues(destination, *source);
    return 1;
}

int32_t CopyImageFrom(VQImage* destination, const VQImage* source)
{
    if (!destination || !source)
        return 0;
    // A borrowed view of the source holds its planes but not its timestamp or carried words. The
    // two fields are set below even when the copy fails.
    VQImage borrowed;
    DescribeImage(&borrowed, source->format, source->plane, source->stride, source->width,
                  source->height);
    const int32_t result = CopyImage(destination, &borrowed, 0);
    destination->timestamp = -1;
    destination->carried0 = destination->carried1 = destination->carried2 = 0;
    return result;
}

int32_t ConvertImage(VQImage* destination, const VQImage* source, int32_t flip)
{
    if (!destination || !source || !IsValidImage(*destination) || !IsValidImage(*source))
        return 0;
    if (destination->format == source->format)
        return CopyImage(destination, source, flip);
    if (destination->width != source->width && destination->height != source->height) {
        // The format is saved first because ReleaseImage resets the record.
        const int32_t format = destination->format;
        ReleaseImage(destination);
        if (!AllocateImage(format, source->width, source->height, destination))
            return 0;
    }
    carryValues(destination, *source);
    {
        // The scaler exists for this one conversion and is destroyed before the fallback below
        // runs; a zero result from it is what leads there.
        VQFFScaler scaler;
        if (ScalerScale(&scaler, destination, source, flip))
            return 1;
    }
    ConvertImageFallback(destination, source, flip);
    carryValues(destination, *source);
    return 1;
}

int32_t SwapChroma(VQImage* image)
{
    if (!image || !IsValidImage(*image))
        return 0;
    switch (image->format) {
    case kVQPixI420:
    case kVQPixYUV444:
    case kVQPixYUVJ420:
    case kVQPixYUV422:
    case kVQPixYUVJ422:
        break;
    default:
        return 0;
    }
    // Exchanges pointers and strides without moving pixels. Each stride has to travel with its
    // plane, and plane 0 stays put, so releasing an owned buffer still works.
    uint8_t* plane = image->plane[1];
    image->plane[1] = image->plane[2];
    image->plane[2] = plane;
    const int32_t stride = image->stride[1];
    image->stride[1] = image->stride[2];
    image->stride[2] = stride;
    return 1;
}

namespace {

// Indexed by the engine's format value, so the order must follow the numbering 0 to 10 given in
// the header. A new format needs its entry at the matching position: a missing last one would be
// zero-filled, and 0 is AV_PIX_FMT_YUV420P.
constexpr AVPixelFormat kFFmpegFormats[kVQPixFormatCount] = {
    AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUYV422,  AV_PIX_FMT_YUV444P, AV_PIX_FMT_BGR24,
    AV_PIX_FMT_BGR0,     AV_PIX_FMT_GBRP,     AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YUVJ420P,
    AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_NV12,
};

} // namespace

int32_t ImagePlaneRows(int32_t format, int32_t height, int32_t plane)
{
    if (plane < 0 || plane > 2)
        return 0;
    // Row counts do not depend on the width, so 1 stands in for it. For I420 with height 5, plane
    // 0 has 5 rows and planes 1 and 2 have 3.
    const PlaneShape shape = planeShape(format, 1, height);
    return plane < shape.count ? shape.rows[plane] : 0;
}

int32_t PixelFormatToFFmpeg(int32_t format)
{
    return isFormat(format) ? static_cast<int32_t>(kFFmpegFormats[format]) : -1;
}

int32_t PixelFormatFromFFmpeg(int32_t ffmpegFormat)
{
    for (int32_t format = 0; format < kVQPixFormatCount; ++format) {
        if (kFFmpegFormats[format] == ffmpegFormat)
            return format;
    }
    return -1;
}

void ImagePlanesForFFmpeg(const VQImage& image, uint8_t* planes[4], int strides[4])
{
    static constexpr int kIdentity[4] = {0, 1, 2, 3};
    // Entry i names the record's plane that goes to FFmpeg's slot i: G from 1, B from 2, R from 0.
    static constexpr int kGbrFromRgb[4] = {1, 2, 0, 3};
    const int* order = image.format == kVQPixRGBP ? kGbrFromRgb : kIdentity;
    for (int i = 0; i < 4; ++i) {
        planes[i] = image.plane[order[i]];
        strides[i] = image.stride[order[i]];
    }
}

void DescribeFFmpegPicture(VQImage* image, int32_t format, uint8_t* const planes[],
                           const int strides[], int32_t width, int32_t height)
{
    if (!image)
        return;
    static constexpr int kIdentity[4] = {0, 1, 2, 3};
    // The inverse permutation: R comes from FFmpeg's plane 2, G from 0 and B from 1. Changing one
    // table means changing the other.
    static constexpr int kRgbFromGbr[4] = {2, 0, 1, 3};
    const int* order = format == kVQPixRGBP ? kRgbFromGbr : kIdentity;
    uint8_t* ordered[4];
    int32_t orderedStrides[4];
    // Reads four entries from both arrays whatever the format, so the caller must supply at least
    // four.
    for (int i = 0; i < 4; ++i) {
        ordered[i] = planes[order[i]];
        orderedStrides[i] = strides[order[i]];
    }
    DescribeImage(image, format, ordered, orderedStrides, width, height);
}
