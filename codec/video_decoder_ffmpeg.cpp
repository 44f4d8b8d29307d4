// FFmpeg video decoding on top of send/receive, one picture per call.
#include "codec/video_decoder_ffmpeg.h"

#include "codec/ffmpeg_codec_id.h"
#include "codec/ffmpeg_libs.h"
#include "codec/image_rotate.h"
#include "codec/pixel_format.h"
#include "foundation/codec_id.h"

#include <cstdlib>
#include <new>

namespace {

// Receives one picture into state.frame and describes it; 1 when one came.
int32_t receivePicture(VQFFVideoDecoder& state)
{
    if (gAvcodec.avcodec_receive_frame(state.context, state.frame) < 0)
        return 0;
    const AVFrame& frame = *state.frame;
    const int32_t format = PixelFormatFromFFmpeg(frame.format);
    DescribeFFmpegPicture(&state.current, format, frame.data, frame.linesize, frame.width,
                          frame.height);
    state.current.timestamp = frame.pts;
    state.pictureReady = 1;
    // A picture of a format that cannot be turned is handed out as it is.
    if (state.rotation != 0 && RotateImage(state.current, state.rotation, &state.turned)) {
        state.current = state.turned;
        state.current.owns = false;
    }
    return 1;
}

// FFmpeg reports some allocation failures inside its decoders as invalid
// data: a refused packet counts as lost to memory when a block the size of a
// small picture's buffers cannot be allocated either.
bool refusedForMemory(int result)
{
    if (result == AVERROR(ENOMEM))
        return true;
    constexpr size_t kProbeBytes = 256 << 10;
    // Through a volatile pointer, so that the compiler keeps the allocation.
    void* (*volatile allocate)(size_t) = std::malloc;
    void* probe = allocate(kProbeBytes);
    std::free(probe);
    return probe == nullptr;
}

// Hands one compressed frame to FFmpeg; the packet's bytes are copied (and
// padded) by FFmpeg, so they need no padding here. A decoder whose output is
// full gives one picture first; a decoder that was drained is restarted.
int32_t sendFrame(VQFFVideoDecoder& state, const VQPacket& frame)
{
    AVPacket& packet = *state.packet;
    packet.data = frame.payload.data;
    packet.size = frame.payload.len;
    packet.pts = frame.timestamp;
    packet.dts = AV_NOPTS_VALUE;
    // FFmpeg decodes a discarded packet and drops its picture.
    packet.flags = frame.editCut != 0 ? AV_PKT_FLAG_DISCARD : 0;
    int result = gAvcodec.avcodec_send_packet(state.context, &packet);
    if (result == AVERROR(EAGAIN)) {
        receivePicture(state);
        result = gAvcodec.avcodec_send_packet(state.context, &packet);
    } else if (result == AVERROR_EOF && gAvcodec.avcodec_flush_buffers) {
        gAvcodec.avcodec_flush_buffers(state.context);
        state.draining = false;
        result = gAvcodec.avcodec_send_packet(state.context, &packet);
    }
    packet.data = nullptr;
    packet.size = 0;
    packet.flags = 0;
    return result;
}

} // namespace

VQFFVideoDecoder::~VQFFVideoDecoder()
{
    ReleaseImage(&turned);
}

VQPlayerVideoDecoderFFMpeg::~VQPlayerVideoDecoderFFMpeg()
{
    Close();
}

int32_t VQPlayerVideoDecoderFFMpeg::Open(const VQMediaFormat& format)
{
    Close();
    if (!FFmpegDecodingBound())
        return 0;
    const AVCodec* codec = FindFFmpegDecoder(VideoCodecToFFmpeg(format.video.codec));
    if (!codec)
        return 0;
    auto* state = new (std::nothrow) VQFFVideoDecoder();
    if (!state || !state->Allocate(codec)) {
        delete state;
        return 0;
    }
    state->context->width = state->context->coded_width = format.video.width;
    state->context->height = state->context->coded_height = format.video.height;
    // One decoding thread: pictures come out one per frame, in the caller's
    // thread, as the player's accounting of frames in flight expects.
    state->context->thread_count = 1;
    state->rotation = format.video.rotation;
    if (!OpenCodecLocked(state->context, codec)) {
        delete state;
        return 0;
    }
    state_ = state;
    return 1;
}

int32_t VQPlayerVideoDecoderFFMpeg::Decode(const VQPacket* packet)
{
    if (!state_)
        return 0;
    VQFFVideoDecoder& state = *state_;
    state.pictureReady = 0;
    gAvutil.av_frame_unref(state.frame);
    if (packet && packet->payload.data && packet->payload.len > 0) {
        const int sent = sendFrame(state, *packet);
        if (sent < 0) {
            if (refusedForMemory(sent))
                outOfMemory = true;
            state.consumed = 0;
            return state.pictureReady;
        }
        state.consumed = packet->payload.len;
    } else if (!packet && !state.draining) {
        // FFmpeg's end of stream: later receives give the held-back pictures.
        gAvcodec.avcodec_send_packet(state.context, nullptr);
        state.draining = true;
    }
    if (!state.pictureReady)
        receivePicture(state);
    return state.pictureReady;
}

int32_t VQPlayerVideoDecoderFFMpeg::GetPicture(VQImage* image)
{
    if (!state_ || !state_->pictureReady || !image)
        return 0;
    if (IsValidImage(*image))
        return ScalerScale(&state_->scaler, image, &state_->current, 0);
    // A record handed out by reference never owns the decoder's planes.
    if (image->owns && image->plane[0])
        ReleaseImage(image);
    *image = state_->current;
    image->owns = false;
    return 1;
}

int32_t VQPlayerVideoDecoderFFMpeg::DrainPicture(VQImage* image)
{
    Decode(nullptr);
    return GetPicture(image);
}

int32_t VQPlayerVideoDecoderFFMpeg::Reset()
{
    if (!state_)
        return 0;
    if (gAvcodec.avcodec_flush_buffers)
        gAvcodec.avcodec_flush_buffers(state_->context);
    gAvutil.av_frame_unref(state_->frame);
    state_->pictureReady = 0;
    state_->consumed = 0;
    state_->draining = false;
    return 1;
}

const VQImage* VQPlayerVideoDecoderFFMpeg::GetCurrentImage()
{
    return state_ ? &state_->current : nullptr;
}

void VQPlayerVideoDecoderFFMpeg::Close()
{
    delete state_;
    state_ = nullptr;
}
