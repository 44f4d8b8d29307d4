// The FFmpeg video decoder variant: every video codec identifier except AVS.
#pragma once

#include "codec/ff_scaler.h"
#include "codec/ffmpeg_decoding.h"
#include "codec/video_decoder.h"

// FFmpeg decoding state. The current picture describes planes of `frame`,
// which FFmpeg owns; it stays valid until the next Decode, Reset or Close.
// The codec context, packet and frame come from VQFFDecoderHandles.
struct VQFFVideoDecoder : VQFFDecoderHandles {
    VQFFScaler scaler;
    // Turns pictures of FFmpeg formats the engine has none for (10-bit,
    // 4:4:0, ...) into 8-bit pictures of the nearest engine format.
    VQFFScaler displayConverter;
    int32_t refusedFormat = -1; // the last FFmpeg format logged as unusable
    // A frame thread's decode failed for memory (the error comes out with
    // a later receive).
    bool memoryLost = false;
    // The current picture is displayConverter's conversion of `frame`.
    bool converted = false;
    VQImage current;
    int32_t consumed = 0;
    int32_t pictureReady = 0;
    // The end of the stream has been signalled; a new frame restarts decoding.
    bool draining = false;
    bool h264 = false;
    // Degrees clockwise pictures are turned before they are handed out, into
    // turned (which current then describes).
    int32_t rotation = 0;
    VQImage turned;

    VQFFVideoDecoder() = default;
    ~VQFFVideoDecoder();
    VQFFVideoDecoder(const VQFFVideoDecoder&) = delete;
    VQFFVideoDecoder& operator=(const VQFFVideoDecoder&) = delete;
};

class VQPlayerVideoDecoderFFMpeg : public VQPlayerVideoDecoderBase {
public:
    ~VQPlayerVideoDecoderFFMpeg() override;
    int32_t Open(const VQMediaFormat& format) override;
    int32_t Decode(const VQPacket* packet) override;
    int32_t GetPicture(VQImage* image) override;
    int32_t DrainPicture(VQImage* image) override;
    int32_t Reset() override;
    const VQImage* GetCurrentImage() override;
    void Close() override;

private:
    // H.265: whether FFmpeg leaves out the frame, as it does with the RASL
    // pictures of a CRA or BLA picture that starts a decode (their
    // references lie before it). Keeps the state up to date.
    bool leftOutByDecoder(const VQPacket& packet);

    VQFFVideoDecoder* state_ = nullptr;
    bool hevc_ = false;
    bool startPending_ = true; // no IRAP picture since opening or Reset
    // H.264 with frame threads: the first key frame's reorder depth, given
    // to a decoder opened again before any frame went in (the threads copy
    // the hint only when they start).
    int32_t openedWithDepth_ = 0;
    bool framesSent_ = false;
    VQMediaFormat format_;
    int32_t openWithDepth(const VQMediaFormat& format, int32_t depth);
    bool skipRasl_ = false;
};
