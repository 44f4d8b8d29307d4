// The playability check of the files Corvane opens.
#include "app/playable_check.h"

#include "player/vqplayer.h"

namespace {

// Prefers the declared ratio, as it keeps fractional rates: 30000/1001 gives about 29.97, and the
// cast avoids integer division. Otherwise the rate comes from the frame duration in milliseconds,
// so 40 gives 25. 0 means neither is usable.
double frameRateOf(const VQMediaVideoStream& video)
{
    if (video.rateNumerator > 0 && video.rateDenominator > 0)
        return static_cast<double>(video.rateNumerator) / video.rateDenominator;
    if (video.frameDuration > 0)
        return 1000.0 / video.frameDuration;
    return 0;
}

// Frames the check decodes at most, looking for the first picture.
constexpr int32_t kCheckFrames = 64;

// Decodes up to the first picture and converts it as the screen will: "" when
// that works, else why not.
std::string firstPictureProblem(VQMediaFile* file, VQMediaVideoDecoder* decoder)
{
    VQMediaPicture picture;
    bool decoded = false;
    int32_t frames = 0;
    // The limit is tested before the read, so no further frame is taken from the file once a
    // picture is decoded or the limit is reached.
    for (VQMediaFrame frame; !decoded && frames < kCheckFrames && VQMediaFileReadNext(file, &frame) == kVQMediaOk;) {
        // Skipped frames, such as sound, do not count towards kCheckFrames; a long run of them is
        // read through.
        if (!VQMediaFrameIsPicture(frame.type) && frame.type != kVQMediaFrameKeyAlt)
            continue;
        ++frames;
        decoded = VQMediaVideoDecode(decoder, frame.packet, &picture) == kVQMediaOk;
    }
    // A decoder may hold pictures back for reordering, so a short file can end with its first
    // picture still inside; draining brings it out.
    if (!decoded)
        decoded = VQMediaVideoDrain(decoder, &picture) == kVQMediaOk;
    if (!decoded)
        return frames == 0 ? "no picture found in the video" : "no picture could be decoded (damaged beyond use, "
                                                               "or a form of the codec the decoder does not support)";
    VQMediaPicture i420;
    if (VQMediaVideoPictureI420(decoder, &i420) != kVQMediaOk)
        return "the pictures' pixel format or bit depth is not supported";
    return "";
}

} // namespace

// Checks from cheap to costly and returns at the first problem, with why set; why left empty means
// playable.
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
    if (!info.streams.hasVideo && !info.streams.hasAudio) {
        check.why = "no video and no audio found";
        return check;
    }
    // Without video, only the sound decoder's acceptance of the format is tested and the frame
    // rate stays 0. When there is video, its sound is not checked, so missing sound support does
    // not reject the file.
    if (!info.streams.hasVideo) {
        const VQMediaPtr<VQMediaAudioDecoder> sound(VQMediaAudioDecoderCreate());
        if (!sound || VQMediaAudioDecoderDescribe(sound.get(), VQMediaFileFormat(file.get())) != kVQMediaOk)
            check.why = "no decoder for " + VQMediaCodecName(info.streams.audio.codec) + " sound";
        return check;
    }
    // Set before the decoder checks, so the rate can be filled in even when why reports a problem.
    check.frameRate = frameRateOf(info.streams.video);
    const VQMediaPtr<VQMediaVideoDecoder> decoder(VQMediaVideoDecoderCreate());
    if (!decoder) {
        check.why = VQMediaResultText(kVQMediaNoMemory);
        return check;
    }
    const int32_t described = VQMediaVideoDecoderDescribe(decoder.get(), VQMediaFileFormat(file.get()));
    if (described != kVQMediaOk) {
        check.why = "no decoder for " + VQMediaCodecName(info.streams.video.codec) + " video";
        return check;
    }
    check.why = firstPictureProblem(file.get(), decoder.get());
    return check;
}
