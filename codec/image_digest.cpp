// Picture checksums over packed 4:2:0.
#include "codec/image_digest.h"

#include "codec/ff_scaler.h"
#include "codec/pixel_format.h"
#include "foundation/md5.h"

#include <cstddef>

namespace {

// One scaler for the conversions of this file's callers (one thread: the
// tool's or a test's).
thread_local VQFFScaler tScaler;

} // namespace

const VQImage* ImageAsI420(const VQImage& image, VQImage* scratch)
{
    if (!IsValidImage(image) || !scratch)
        return nullptr;
    // An I420 source comes back as itself and scratch is left untouched, so a caller must use the
    // returned pointer and not assume that it is scratch.
    if (image.format == kVQPixI420)
        return &image;
    if (!IsValidImage(*scratch) || scratch->format != kVQPixI420 ||
        scratch->width != image.width || scratch->height != image.height) {
        ReleaseImage(scratch);
        if (!AllocateImage(kVQPixI420, image.width, image.height, scratch))
            return nullptr;
    }
    // ConvertImage runs only when ScalerScale returns 0. If both fail the result is null, though
    // scratch stays allocated for the next call.
    if (!ScalerScale(&tScaler, scratch, &image, 0) && !ConvertImage(scratch, &image, 0))
        return nullptr;
    scratch->timestamp = image.timestamp;
    return scratch;
}

std::string ImageMd5I420(const VQImage& i420)
{
    if (!IsValidImage(i420) || i420.format != kVQPixI420 || !i420.plane[1] || !i420.plane[2])
        return std::string();
    VQMd5 md5;
    // Rows go in at their visible width, which keeps stride padding out of the digest: a 5x3
    // picture hashes 15 luma bytes and 3x2 for each chroma plane, 27 in all.
    ForEachI420Row(i420, [&md5](const uint8_t* bytes, int32_t count) {
        md5.Update(bytes, static_cast<size_t>(count));
    });
    uint8_t digest[16];
    md5.Final(digest);
    return VQMd5ToHex(digest);
}
