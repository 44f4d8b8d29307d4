// libswscale behind the VQFFScaler state.
#include "codec/ff_scaler.h"

#include "codec/ffmpeg_libs.h"
#include "codec/pixel_format.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <string>
#include <utility>

VQFFScaler::VQFFScaler() = default;

VQFFScaler::~VQFFScaler()
{
    ScalerRelease(this);
}

VQFFScaler* ScalerInit()
{
    return new (std::nothrow) VQFFScaler();
}

// Leaves the size and format keys as they were; the null context alone makes the next scaling call
// build a new one. The pointers are nulled, so a second call, such as the destructor's after an
// explicit release, frees nothing twice.
void ScalerRelease(VQFFScaler* scaler)
{
    if (!scaler)
        return;
    if (scaler->context && gSwscale.sws_freeContext)
        gSwscale.sws_freeContext(scaler->context);
    scaler->context = nullptr;
    if (scaler->pictureBuffer && gAvutil.av_free)
        gAvutil.av_free(scaler->pictureBuffer);
    scaler->pictureBuffer = nullptr;
    // The description points into the buffer just freed, so it has to go with it.
    scaler->ownPicture = VQImage{};
}

int32_t ScalerAllocPicture(VQFFScaler* scaler, const VQImage* image)
{
    if (!scaler || !image || !gAvutil.av_image_alloc)
        return 0;
    const int32_t ffmpegFormat = PixelFormatToFFmpeg(image->format);
    if (ffmpegFormat < 0 || image->width <= 0 || image->height <= 0)
        return 0;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    // The new buffer is made before the old one is freed, so a failure here leaves the previous
    // picture and its description intact. Strides are aligned to 16 bytes.
    if (gAvutil.av_image_alloc(planes, strides, image->width, image->height,
                               static_cast<AVPixelFormat>(ffmpegFormat), 16) < 0)
        return 0;
    if (scaler->pictureBuffer && gAvutil.av_free)
        gAvutil.av_free(scaler->pictureBuffer);
    // av_image_alloc puts all planes in one block that starts at plane 0, so this one pointer is
    // enough to free them. It is taken before the reordering below, after which plane 0 of the
    // record may not be the start of the block.
    scaler->pictureBuffer = planes[0];
    VQImage& own = scaler->ownPicture;
    own = VQImage{};
    own.width = image->width;
    own.height = image->height;
    own.format = image->format;
    // The block belongs to pictureBuffer and is freed with av_free, so the record must not claim
    // it.
    own.owns = false;
    // FFmpeg's GBRP planes are G, B, R; the record keeps R, G, B.
    const bool planarRgb = image->format == kVQPixRGBP;
    for (int i = 0; i < 4; ++i) {
        // For planar RGB, i = 0, 1, 2 reads FFmpeg planes 2, 0, 1, which are R, G, B. Plane 3 and
        // other formats keep their index.
        const int from = planarRgb && i < 3 ? (i + 2) % 3 : i;
        own.plane[i] = planes[from];
        own.stride[i] = strides[from];
    }
    scaler->destinationWidth = image->width;
    scaler->destinationHeight = image->height;
    scaler->destinationFormat = image->format;
    return 1;
}

namespace {

// A source format of FFmpeg's own (0 or above) rules out a match, because the context was then
// built by ScalerScaleFFmpeg for a format that sourceFormat does not describe.
bool keysMatch(const VQFFScaler& scaler, const VQImage& destination, const VQImage& source)
{
    return scaler.sourceFFmpegFormat < 0 && scaler.sourceWidth == source.width &&
           scaler.sourceHeight == source.height && scaler.sourceFormat == source.format &&
           scaler.destinationWidth == destination.width &&
           scaler.destinationHeight == destination.height &&
           scaler.destinationFormat == destination.format;
}

// Turns the picture upside down in place by swapping rows from the outside in. With 5 rows it
// swaps 0 with 4 and 1 with 3, and row 2 stays.
void reverseRows(VQImage* image)
{
    for (int plane = 0; plane < 4; ++plane) {
        if (!image->plane[plane])
            continue;
        const int32_t rows = ImagePlaneRows(image->format, image->height, plane);
        const ptrdiff_t stride = image->stride[plane];
        // The signed stride steps between rows, but the byte count to swap must be positive. It
        // covers the whole stride, padding included.
        const size_t bytes = static_cast<size_t>(stride < 0 ? -stride : stride);
        for (int32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = image->plane[plane] + stride * top;
            uint8_t* b = image->plane[plane] + stride * bottom;
            std::swap_ranges(a, a + bytes, b);
        }
    }
}

} // namespace

int32_t ScalerScale(VQFFScaler* scaler, VQImage* destination, const VQImage* source,
                    int32_t flip)
{
    if (!scaler || !destination || !source || !IsValidImage(*destination) ||
        !IsValidImage(*source))
        return 0;
    if (!gSwscale.sws_getContext || !gSwscale.sws_scale)
        return 0;
    if (!scaler->context || !keysMatch(*scaler, *destination, *source)) {
        // Frees the scaler's own picture as well as the context, so a picture handed out by
        // ScalerConvertFFmpeg ends here too.
        ScalerRelease(scaler);
        scaler->sourceFFmpegFormat = -1;
        scaler->sourceWidth = source->width;
        scaler->sourceHeight = source->height;
        scaler->sourceFormat = source->format;
        scaler->destinationWidth = destination->width;
        scaler->destinationHeight = destination->height;
        scaler->destinationFormat = destination->format;
        scaler->context = gSwscale.sws_getContext(
            source->width, source->height,
            static_cast<AVPixelFormat>(PixelFormatToFFmpeg(source->format)),
            destination->width, destination->height,
            static_cast<AVPixelFormat>(PixelFormatToFFmpeg(destination->format)),
            scaler->flags, nullptr, nullptr, nullptr);
    }
    // The keys are already stored when libswscale refuses the conversion, but the null context
    // makes the next call try again.
    if (!scaler->context)
        return 0;
    uint8_t* sourcePlanes[4];
    int sourceStrides[4];
    ImagePlanesForFFmpeg(*source, sourcePlanes, sourceStrides);
    uint8_t* destinationPlanes[4];
    int destinationStrides[4];
    ImagePlanesForFFmpeg(*destination, destinationPlanes, destinationStrides);
    // A single-plane destination is flipped by writing it bottom-up. libswscale
    // mishandles negative strides on subsampled planes, so a multi-plane
    // destination is written upright and its rows reversed afterwards.
    const bool singlePlane = destination->plane[1] == nullptr;
    if (flip && singlePlane) {
        // With height 4 and stride 100 writing starts at byte 300 and steps by -100, so the first
        // source row lands in the last row. Only the local arrays change; the destination record
        // keeps its plane and stride.
        destinationPlanes[0] +=
            static_cast<ptrdiff_t>(destinationStrides[0]) * (destination->height - 1);
        destinationStrides[0] = -destinationStrides[0];
    }
    const int rows = gSwscale.sws_scale(scaler->context, sourcePlanes, sourceStrides, 0,
                                        source->height, destinationPlanes, destinationStrides);
    if (rows <= 0)
        return 0;
    if (flip && !singlePlane)
        reverseRows(destination);
    return 1;
}

namespace {

// A context like sws_getContext's whose YUV or grey source has the range its
// decoder reported (set before the context is initialised, so libswscale
// picks a conversion that changes the range); null on failure.
SwsContext* contextWithRange(int32_t sourceFormat, int32_t width, int32_t height,
                             const VQImage& destination, int32_t flags, int32_t range)
{
    const AVPixFmtDescriptor* d =
        gAvutil.av_pix_fmt_desc_get
            ? gAvutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(sourceFormat))
            : nullptr;
    // Grey formats carry neither flag and so count as YUV here. Without a descriptor the range is
    // not applied and the plain sws_getContext path is taken.
    const bool yuv = d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
    const int32_t destinationFormat = PixelFormatToFFmpeg(destination.format);
    if (range < 0 || !yuv || !gSwscale.sws_alloc_context || !gSwscale.sws_init_context ||
        !gAvutil.av_opt_set)
        return gSwscale.sws_getContext(width, height, static_cast<AVPixelFormat>(sourceFormat),
                                       destination.width, destination.height,
                                       static_cast<AVPixelFormat>(destinationFormat), flags,
                                       nullptr, nullptr, nullptr);
    SwsContext* context = gSwscale.sws_alloc_context();
    if (!context)
        return nullptr;
    const std::pair<const char*, int64_t> options[] = {
        {"srcw", width},
        {"srch", height},
        {"src_format", sourceFormat},
        {"dstw", destination.width},
        {"dsth", destination.height},
        {"dst_format", destinationFormat},
        {"sws_flags", flags},
        {"src_range", range},
        {"dst_range",
         destination.format == kVQPixYUVJ420 || destination.format == kVQPixYUVJ422},
    };
    bool set = true;
    // Stops setting options after the first failure, since set is tested before each call.
    for (const auto& [name, value] : options)
        set = set && gAvutil.av_opt_set(context, name, std::to_string(value).c_str(), 0) >= 0;
    // The context has not reached the caller yet, so a failure must free it here.
    if (!set || gSwscale.sws_init_context(context, nullptr, nullptr) < 0) {
        gSwscale.sws_freeContext(context);
        return nullptr;
    }
    return context;
}

} // namespace

int32_t ScalerDisplayFormat(int32_t ffmpegFormat)
{
    if (!gAvutil.av_pix_fmt_desc_get || ffmpegFormat < 0)
        return kVQPixNone;
    const AVPixFmtDescriptor* d =
        gAvutil.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(ffmpegFormat));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return kVQPixNone;
    // Tested before the component count, so that RGB and paletted formats never reach the chroma
    // tests. Planar RGB with alpha also becomes kVQPixRGBP, which drops the alpha.
    if (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))
        return (d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components >= 3 ? kVQPixRGBP
                                                                            : kVQPixBGR32;
    // One component is grey, two are grey with alpha; the alpha is dropped.
    if (d->nb_components <= 2)
        return kVQPixGRAY8;
    // The log2 values are chroma shifts: 1 and 0 mean half width and full height. 4:2:0 (1, 1),
    // 4:1:1 (2, 0) and 4:4:0 (0, 1) match neither test and end at I420.
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0)
        return kVQPixYUV422;
    if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0)
        return kVQPixYUV444;
    return kVQPixI420;
}

int32_t ScalerScaleFFmpeg(VQFFScaler* scaler, VQImage* destination, int32_t ffmpegFormat,
                          int32_t range, const uint8_t* const planes[4], const int strides[4],
                          int32_t width, int32_t height)
{
    if (!scaler || !destination || !IsValidImage(*destination) || !planes || !strides ||
        ffmpegFormat < 0 || width <= 0 || height <= 0 || !gSwscale.sws_getContext ||
        !gSwscale.sws_scale)
        return 0;
    if (!scaler->context || scaler->sourceFFmpegFormat != ffmpegFormat ||
        scaler->sourceRange != range || scaler->sourceWidth != width ||
        scaler->sourceHeight != height || scaler->destinationWidth != destination->width ||
        scaler->destinationHeight != destination->height ||
        scaler->destinationFormat != destination->format) {
        // Frees only the context, not the whole scaler through ScalerRelease: ScalerConvertFFmpeg
        // passes the scaler's own picture as destination, and its buffer must survive the rebuild.
        if (scaler->context && gSwscale.sws_freeContext)
            gSwscale.sws_freeContext(scaler->context);
        scaler->context =
            contextWithRange(ffmpegFormat, width, height, *destination, scaler->flags, range);
        scaler->sourceFFmpegFormat = ffmpegFormat;
        scaler->sourceRange = range;
        // The engine format is cleared because the source is now named by sourceFFmpegFormat,
        // which also keeps ScalerScale from reusing this context.
        scaler->sourceFormat = kVQPixNone;
        scaler->sourceWidth = width;
        scaler->sourceHeight = height;
        scaler->destinationWidth = destination->width;
        scaler->destinationHeight = destination->height;
        scaler->destinationFormat = destination->format;
    }
    if (!scaler->context)
        return 0;
    uint8_t* destinationPlanes[4];
    int destinationStrides[4];
    ImagePlanesForFFmpeg(*destination, destinationPlanes, destinationStrides);
    return gSwscale.sws_scale(scaler->context, planes, strides, 0, height, destinationPlanes,
                              destinationStrides) > 0;
}

int32_t ScalerConvertFFmpeg(VQFFScaler* scaler, int32_t ffmpegFormat, int32_t range,
                            const uint8_t* const planes[4], const int strides[4], int32_t width,
                            int32_t height, VQImage* image)
{
    if (!scaler || !image)
        return 0;
    const int32_t format = ScalerDisplayFormat(ffmpegFormat);
    if (format == kVQPixNone)
        return 0;
    VQImage& own = scaler->ownPicture;
    // The own picture is reused while format and size stay the same, so a steady stream allocates
    // once. A change of range alone rebuilds the context but keeps the picture.
    if (!IsValidImage(own) || own.format != format || own.width != width ||
        own.height != height) {
        VQImage shape;
        shape.format = format;
        shape.width = width;
        shape.height = height;
        if (!ScalerAllocPicture(scaler, &shape))
            return 0;
        // ScalerAllocPicture has already written the new size and format into the destination key,
        // so the old context could pass for a match. No valid source format equals -1, which
        // forces the rebuild.
        scaler->sourceFFmpegFormat = -1; // a new context for the new picture
    }
    if (!ScalerScaleFFmpeg(scaler, &own, ffmpegFormat, range, planes, strides, width, height))
        return 0;
    // Reached only after a successful conversion, so a failure leaves the caller's image
    // untouched. What it held is released before the record is overwritten with one that shares
    // the scaler's planes.
    ReleaseImage(image);
    *image = own;
    image->owns = false;
    return 1;
}

void ScalerFree(VQFFScaler* scaler)
{
    // The destructor calls ScalerRelease, so the context and picture buffer go with the scaler;
    // null is ignored.
    delete scaler;
}
