// The project's demo clip: a moving test picture with the frame number and
// the time in milliseconds drawn large into every picture, encoded as H.264
// with the codec layer's x264 encoder (key frame every 25 pictures, B
// pictures, 25 pictures per second), and a beeping tone as G.711 A-law
// (8000 Hz mono) in 40 ms blocks. Everything is integer arithmetic and
// single-threaded encoding, so the same settings give the same bytes.
#pragma once

#include "codec/h264_encoder.h"
#include "foundation/image.h"
#include "foundation/vq_data.h"

#include <cstdint>
#include <string>

// One compressed frame of the clip, in the order a file stores them.
struct VQDemoFrame {
    int32_t type = 0; // 16 key, 17 predicted, 18 bi-predicted, 32 audio
    int64_t timestamp = 0; // ms; presentation time of a picture
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

constexpr int32_t kVQDemoFrameRate = 25;
constexpr int32_t kVQDemoFrameMs = 1000 / kVQDemoFrameRate;
constexpr int32_t kVQDemoKeyInterval = 25;
constexpr int32_t kVQDemoAudioRate = 8000;
constexpr int32_t kVQDemoAudioBlockMs = 40;

class VQDemoClip {
public:
    VQDemoClip() = default;
    ~VQDemoClip();
    VQDemoClip(const VQDemoClip&) = delete;
    VQDemoClip& operator=(const VQDemoClip&) = delete;

    // Needs the x264 table loaded (LoadEncoderLibrary). Width and height are
    // even, 64..4096; seconds 1..3600. False with the reason in *error.
    bool Open(int32_t width, int32_t height, int32_t seconds, std::string* error);
    // The next frame; false at the end or on an encoder failure (then
    // failed() is true). The bytes stay valid until the next call.
    bool Next(VQDemoFrame* frame);
    bool failed() const { return failed_; }

    // Draws picture number `index` into an I420 picture of the clip's size.
    static void DrawPicture(VQImage* picture, int32_t index);
    // The A-law bytes of 40 ms block `index` (320 bytes).
    static void FillAudioBlock(uint8_t* bytes, int32_t index);

private:
    bool encodeNextPicture();
    bool nextAudio(VQDemoFrame* frame);

    VQH264Encoder encoder_;
    VQImage picture_;
    int32_t pictures_ = 0;      // pictures in the clip
    int32_t submitted_ = 0;     // pictures given to the encoder
    int32_t encodedOut_ = 0;    // pictures that came out of it
    int32_t audioBlocks_ = 0;   // audio blocks in the clip
    int32_t audioWritten_ = 0;
    bool pendingVideo_ = false; // encoded picture waiting behind audio
    VQDemoFrame video_;
    VQBuffer videoBytes_;
    uint8_t audio_[kVQDemoAudioRate * kVQDemoAudioBlockMs / 1000] = {};
    bool failed_ = false;
};
