// The playability check of the files Corvane opens.
#include "app/playable_check.h"

#include "player/vqplayer.h"

namespace {

// The declared ratio is used when both parts are positive, so 30000 over 1001 gives about 29.97.
// Otherwise the rate comes from the frame duration, where 40 gives 25, and 0 means neither was
// usable.
double frameRateOf(const VQMediaVideoStream& video)
{
    if (video.rateNumerator > 0 && video.rateDenominator > 0)
        return static_cast<double>(video.rateNumerator) / video.rateDenominator;
    if (video.frameDuration > 0)
        return 1000.0 / video.frameDuration;
    return 0;
}

} // namespace

VQPlayableCheck CheckFilePlayable(const std::string& path)
{
    VQPlayableCheck check;
    VQMediaFile* opened = nullptr;
    const int32_t result = VQMediaFileOpen(path.c_str(), &opened);
    if (result != kVQMediaOk) {
        check.why = VQMediaResultText(result);
        return check;
    }
    const VQMediaPtr<VQMediaFile> file(opened);
    VQMediaFileInfo info;
    if (VQMediaFileDescribe(file.get(), &info) != kVQMediaOk) {
        check.why = VQMediaResultText(kVQMediaCannotOpen);
        return check;
    }
    // A file without video needs no decoder, so it passes with an empty reason and a rate of 0.
    if (!info.streams.hasVideo)
        return check;
    // Set before the decoder is tried, so the rate is there even when a reason is returned.
    check.frameRate = frameRateOf(info.streams.video);
    const VQMediaPtr<VQMediaVideoDecoder> decoder(VQMediaVideoDecoderCreate());
    if (!decoder) {
        check.why = VQMediaResultText(kVQMediaNoMemory);
        return check;
    }
    const int32_t described = VQMediaVideoDecoderDescribe(decoder.get(), VQMediaFileFormat(file.get()));
    if (described != kVQMediaOk)
        check.why = VQMediaResultText(described);
    return check;
}
