// A stand-in video decoder for player tests: a frame's first four bytes hold
// its number, and its picture is a 16x16 I420 image whose luma is that number.
#pragma once

#include "codec/pixel_format.h"
#include "codec/video_decoder.h"

#include <cstring>

class NumberDecoder : public VQPlayerVideoDecoderBase {
public:
    NumberDecoder() { AllocateImage(kVQPixI420, 16, 16, &image_); }
    ~NumberDecoder() override { ReleaseImage(&image_); }
    int32_t Open(const VQMediaFormat&) override { return 1; }
    int32_t Decode(const VQPacket* packet) override
    {
        ready_ = 0;
        if (!packet || packet->payload.len < 4)
            return 0;
        uint32_t number;
        std::memcpy(&number, packet->payload.data, 4);
        std::memset(image_.plane[0], static_cast<int>(number & 0xFF), 16 * 16);
        image_.timestamp = packet->timestamp;
        ready_ = 1;
        return 1;
    }
    int32_t GetPicture(VQImage* out) override
    {
        if (!ready_)
            return 0;
        *out = image_;
        out->owns = false;
        return 1;
    }
    int32_t DrainPicture(VQImage*) override { return 0; }
    int32_t Reset() override
    {
        ready_ = 0;
        return 1;
    }
    const VQImage* GetCurrentImage() override { return &image_; }
    void Close() override {}

private:
    VQImage image_;
    int32_t ready_ = 0;
};
