// The AVS variant of the video decoders.
#include "codec/video_decoder_avs.h"

#include "avsdec/avsdec.h"
#include "codec/decoder_threads.h"
#include "codec/ff_scaler.h"
#include "codec/pixel_format.h"

#include <atomic>

namespace {

// Wraps the avsdec engine as a video decoder that either lends out the engine's planes or converts
// them into the caller's. Until Open succeeds, Decode, GetPicture and Reset return 0. Decode runs
// the engine and leaves a non-owning description in current_, which GetPicture hands on while
// pictureReady_ is set. The loop-filter setting is shared by the process and read once per Open,
// so a change reaches only decoders opened later.
std::atomic<int32_t> g_loopFilterSkip{0};

} // namespace

void VQSetAvsLoopFilterSkip(int32_t skip)
{
    // Negative values become 0; there is no upper clamp here.
    g_loopFilterSkip = skip < 0 ? 0 : skip;
}

int32_t VQGetAvsLoopFilterSkip()
{
    return g_loopFilterSkip;
}

void DescribeAvsPicture(const AvsDecPicture& picture, VQImage* image)
{
    uint8_t* planes[4] = {picture.plane_y, picture.plane_cb, picture.plane_cr, nullptr};
    const int32_t strides[4] = {picture.stride_y, picture.stride_cb, picture.stride_cr, 0};
    DescribeImage(image, kVQPixI420, planes, strides, picture.width, picture.height);
    image->timestamp = picture.timestamp;
}

VQPlayerVideoDecoderAVS::~VQPlayerVideoDecoderAVS()
{
    Close();
}

int32_t VQPlayerVideoDecoderAVS::Open(const VQMediaFormat&)
{
    Close();
    if (AvsDecCreate(&engine_) != kAvsOk || !engine_) {
        engine_ = nullptr;
        return 0;
    }
    AvsDecSetLoopFilterSkip(engine_, g_loopFilterSkip);
    // More than one decoder thread: B pictures between the same anchors are
    // decoded together, each picture coming one frame later.
    const int32_t threads = VQGetDecoderThreads();
    threaded_ = threads > 1 && AvsDecSetThreads(engine_, threads) == kAvsOk;
    outputDelay = threaded_ ? 1 : 0;
    return 1;
}

int32_t VQPlayerVideoDecoderAVS::Decode(const VQPacket* packet)
{
    if (!engine_)
        return 0;
    AvsDecPicture picture;
    int got = 0;
    if (packet && packet->payload.data && packet->payload.len > 0) {
        drained_ = false;
        picture.timestamp = packet->timestamp;
        AvsDecDecode(engine_, packet->payload.data, static_cast<size_t>(packet->payload.len), &got,
                     &picture);
    } else if (!drained_) {
        AvsDecDecode(engine_, nullptr, 0, &got, &picture);
        // On threads the engine hands out what it owes one drain call at a
        // time, the held anchor once, then nothing.
        drained_ = !threaded_ || !got;
    }
    pictureReady_ = got ? 1 : 0;
    if (pictureReady_)
        DescribeAvsPicture(picture, &current_);
    return pictureReady_;
}

int32_t VQPlayerVideoDecoderAVS::GetPicture(VQImage* image)
{
    if (!engine_ || !pictureReady_ || !image)
        return 0;
    if (IsValidImage(*image)) {
        // Written into the caller's planes, which are never replaced: a copy
        // or a format conversion at the picture's size, libswscale's scaling
        // at another (0 without it).
        VQImage target;
        // Conversion works on this copy of the description, so a change it makes to the record
        // leaves the caller's own untouched.
        DescribeImage(&target, image->format, image->plane, image->stride, image->width,
                      image->height);
        if (target.width != current_.width || target.height != current_.height) {
            VQFFScaler scaler;
            return ScalerScale(&scaler, &target, &current_, 0);
        }
        const int32_t converted = ConvertImage(&target, &current_, 0);
        if (target.owns) { // a buffer of its own: the caller's planes were not written
            ReleaseImage(&target);
            return 0;
        }
        return converted;
    }
    // Planes the record owns must be released before the assignment overwrites their pointers.
    if (image->owns && image->plane[0])
        ReleaseImage(image);
    *image = current_;
    image->owns = false;
    return 1;
}

int32_t VQPlayerVideoDecoderAVS::DrainPicture(VQImage* image)
{
    return Decode(nullptr) ? GetPicture(image) : 0;
}

int32_t VQPlayerVideoDecoderAVS::Reset()
{
    if (!engine_)
        return 0;
    AvsDecReset(engine_);
    // Lets the next end of input drain the engine again.
    drained_ = false;
    return 1;
}

const VQImage* VQPlayerVideoDecoderAVS::GetCurrentImage()
{
    if (!engine_ || !IsValidImage(current_))
        return nullptr;
    return &current_;
}

void VQPlayerVideoDecoderAVS::Close()
{
    AvsDecDestroy(engine_);
    engine_ = nullptr;
    threaded_ = false;
    outputDelay = 0;
    pictureReady_ = 0;
}
