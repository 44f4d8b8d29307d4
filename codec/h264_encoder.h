// H.264 encoding of I420 pictures through the run-time bound x264 entry
// points, with settings that make the bytes depend on the pictures alone:
// one thread, deterministic mode, a fixed key interval without scene cuts,
// two B pictures without adaptation or pyramid, CRF 20 at the medium preset,
// parameter sets repeated before every key picture, start-code form.
#pragma once

#include "foundation/image.h"

#include <cstdint>
#include <string>

struct x264_t;

// One encoded picture: its frame type (16 key, 17 predicted, 18
// bi-predicted), its presentation number and the NAL units of the picture.
// The bytes stay valid until the next Encode.
struct VQEncodedPicture {
    int32_t type = 0;
    int64_t pts = 0;
    const uint8_t* data = nullptr;
    int32_t size = 0;
};

class VQH264Encoder {
public:
    VQH264Encoder() = default;
    ~VQH264Encoder();
    VQH264Encoder(const VQH264Encoder&) = delete;
    VQH264Encoder& operator=(const VQH264Encoder&) = delete;

    // Needs the x264 table loaded (LoadEncoderLibrary). False with the reason
    // in *error.
    bool Open(int32_t width, int32_t height, int32_t frameRate, int32_t keyInterval,
              std::string* error);
    // Encodes picture (I420 of the opened size) as presentation number pts,
    // or with no picture takes one of the pictures the encoder still holds.
    // 1 when a picture came out into *out, 0 when none did yet, -1 when the
    // encoder failed.
    int32_t Encode(const VQImage* picture, int64_t pts, VQEncodedPicture* out);
    // Pictures the encoder still holds.
    int32_t Delayed() const;
    bool IsOpen() const { return encoder_ != nullptr; }

private:
    x264_t* encoder_ = nullptr;
};
