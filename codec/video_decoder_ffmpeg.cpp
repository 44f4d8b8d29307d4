// FFmpeg video decoding on top of send/receive, one picture per call.
#include "codec/video_decoder_ffmpeg.h"

#include "codec/decoder_threads.h"
#include "codec/ffmpeg_codec_id.h"
#include "codec/ffmpeg_libs.h"
#include "codec/h264_sps.h"
#include "codec/nal_units.h"
#include "codec/image_rotate.h"
#include "codec/pixel_format.h"
#include "foundation/codec_id.h"
#include "foundation/log.h"

#include <cstdlib>
#include <new>

namespace {

constexpr int32_t kH265RaslN = 8;
constexpr int32_t kH265RaslR = 9;
constexpr int32_t kH265LastBla = 18;
constexpr int32_t kH265Cra = 21;
constexpr int32_t kH265EndOfSequence = 36;
constexpr int32_t kH265EndOfBitstream = 37;

// The YUV range a picture declares: 1 full, 0 limited, -1 not said.
int32_t rangeOf(const AVFrame& frame)
{
    if (frame.color_range == AVCOL_RANGE_JPEG)
        return 1;
    return frame.color_range == AVCOL_RANGE_MPEG ? 0 : -1;
}

bool refusedForMemory(int result);

// Receives one picture into state.frame and describes it; 1 when one came.
int32_t receivePicture(VQFFVideoDecoder& state)
{
    const int received = gAvcodec.avcodec_receive_frame(state.context, state.frame);
    if (received < 0) {
        if (received != AVERROR(EAGAIN) && received != AVERROR_EOF && refusedForMemory(received))
            state.memoryLost = true;
        return 0;
    }
    const AVFrame& frame = *state.frame;
    const int32_t format = PixelFormatFromFFmpeg(frame.format);
    state.converted = false;
    if (format != kVQPixNone) {
        DescribeFFmpegPicture(&state.current, format, frame.data, frame.linesize, frame.width,
                              frame.height);
    } else if (ScalerConvertFFmpeg(&state.displayConverter, frame.format, rangeOf(frame),
                                   frame.data, frame.linesize, frame.width, frame.height,
                                   &state.current)) {
        state.converted = true;
    } else {
        // Described as FFmpeg gives it: not a picture the engine can use.
        if (state.refusedFormat != frame.format)
            LogError("ffmpeg: pictures of pixel format %d cannot be converted", frame.format);
        state.refusedFormat = frame.format;
        DescribeFFmpegPicture(&state.current, format, frame.data, frame.linesize, frame.width,
                              frame.height);
    }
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

// Codecs whose threaded decoding keeps every picture through drains (checked
// against single-threaded decoding); others (AV1 through libdav1d, whose own
// frame delay is not the thread count's) decode on one thread.
bool threadedCodec(uint32_t codec)
{
    return codec == kVQCodecH264 || codec == kVQCodecH265 || codec == kVQCodecMPG1 || codec == kVQCodecMPG2 ||
           codec == kVQCodecMPG4 || codec == kVQCodecMJPG;
}

// How many pictures an H.264 decoder must hold back for display order, from
// the first SPS of the frame (0 without one), so that it does not start at
// none and lose a picture once it finds out (B pyramids).
int32_t reorderDepthOf(const VQPacket& frame)
{
    const uint8_t* bytes = frame.payload.data;
    const int32_t size = frame.payload.len;
    int32_t pos = 0;
    VQNalUnit unit;
    while (NextNalUnit(bytes, size, &pos, &unit)) {
        if ((bytes[unit.header] & 0x1F) != 7)
            continue;
        VQSpsInfo sps;
        if (!ReadH264Sps(bytes + unit.at, unit.end - unit.at, &sps))
            return 0;
        return H264ReorderDepth(sps);
    }
    return 0;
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
    return openWithDepth(format, 0);
}

int32_t VQPlayerVideoDecoderFFMpeg::openWithDepth(const VQMediaFormat& format, int32_t depth)
{
    if (&format != &format_) {
        // What opening reads, kept for opening again.
        format_.video.codec = format.video.codec;
        format_.video.width = format.video.width;
        format_.video.height = format.video.height;
        format_.video.rotation = format.video.rotation;
    }
    Close();
    openedWithDepth_ = depth;
    framesSent_ = false;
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
    // Frame threads where the codec has them, slice threads otherwise. Frame
    // threads keep one picture per frame in decode order, thread count - 1
    // frames late (outputDelay): the caller keeps that many more in flight.
    state->context->thread_count = threadedCodec(format.video.codec) ? VQGetDecoderThreads() : 1;
    state->context->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (depth > 0)
        state->context->has_b_frames = depth;
    // Interlaced MJPEG carries two fields per frame. The engine's 'MJPG' is
    // the AVI FourCC, which declares the bottom field first; FFmpeg weaves by
    // the codec tag.
    if (format.video.codec == kVQCodecMJPG)
        state->context->codec_tag = MKTAG('M', 'J', 'P', 'G');
    state->h264 = format.video.codec == kVQCodecH264;
    state->rotation = format.video.rotation;
    if (!OpenCodecLocked(state->context, codec)) {
        delete state;
        return 0;
    }
    state_ = state;
    const AVCodecContext& opened = *state->context;
    outputDelay = (opened.active_thread_type & FF_THREAD_FRAME) && opened.thread_count > 1
                      ? opened.thread_count - 1
                      : 0;
    hevc_ = format.video.codec == kVQCodecH265;
    startPending_ = true;
    skipRasl_ = false;
    return 1;
}

bool VQPlayerVideoDecoderFFMpeg::leftOutByDecoder(const VQPacket& packet)
{
    if (!hevc_)
        return false;
    const uint8_t* bytes = packet.payload.data;
    const int32_t size = packet.payload.len;
    bool leftOut = false;
    VQNalWalker walker(bytes, size);
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        if (unit.header >= size)
            break;
        const int32_t type = NalUnitType(VQNalSyntax::H265, bytes[unit.header]);
        if (!NalIsSlice(VQNalSyntax::H265, type))
            continue;
        if (NalIsKeySlice(VQNalSyntax::H265, type)) {
            // BLA pictures always drop their RASL pictures, a CRA picture
            // only when the decode starts at it.
            skipRasl_ = type <= kH265LastBla || (type == kH265Cra && startPending_);
            startPending_ = false;
        } else {
            leftOut = skipRasl_ && (type == kH265RaslN || type == kH265RaslR);
        }
        break;
    }
    // An end of sequence or bitstream, the last unit of its access unit,
    // makes the next CRA picture start a decode again.
    int32_t end = size;
    while (end > 0 && bytes[end - 1] == 0)
        --end;
    if (end >= 5 && bytes[end - 5] == 0 && bytes[end - 4] == 0 && bytes[end - 3] == 1) {
        const int32_t type = NalUnitType(VQNalSyntax::H265, bytes[end - 2]);
        if (type == kH265EndOfSequence || type == kH265EndOfBitstream)
            startPending_ = true;
    }
    return leftOut;
}

int32_t VQPlayerVideoDecoderFFMpeg::Decode(const VQPacket* packet)
{
    if (!state_)
        return 0;
    VQFFVideoDecoder& state = *state_;
    state.pictureReady = 0;
    frameSkipped = false;
    gAvutil.av_frame_unref(state.frame);
    if (state.draining)
        startPending_ = true; // the next frame restarts the decoder
    if (packet && packet->payload.data && packet->payload.len > 0 && leftOutByDecoder(*packet)) {
        frameSkipped = true;
        state.consumed = packet->payload.len;
        return 0;
    }
    if (packet && packet->payload.data && packet->payload.len > 0) {
        if (state.h264 && VQIsKeyFrameType(packet->type)) {
            const int32_t depth = reorderDepthOf(*packet);
            if (!framesSent_ && outputDelay > 0 && depth > openedWithDepth_) {
                // Frame threads take the hint only when they start.
                if (!openWithDepth(format_, depth))
                    return 0;
                return Decode(packet);
            }
            if (state.context->has_b_frames < depth)
                state.context->has_b_frames = depth;
        }
        framesSent_ = true;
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
    if (state.memoryLost)
        outOfMemory = true;
    return state.pictureReady;
}

int32_t VQPlayerVideoDecoderFFMpeg::GetPicture(VQImage* image)
{
    if (!state_ || !state_->pictureReady || !image)
        return 0;
    if (IsValidImage(*image)) {
        // A converted picture is scaled from FFmpeg's own, as ffmpeg's
        // conversion to that format does it: in one step.
        const AVFrame& frame = *state_->frame;
        if (state_->converted)
            return ScalerScaleFFmpeg(&state_->scaler, image, frame.format, rangeOf(frame),
                                     frame.data, frame.linesize, frame.width, frame.height);
        return ScalerScale(&state_->scaler, image, &state_->current, 0);
    }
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
    startPending_ = true;
    skipRasl_ = false;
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
    outputDelay = 0;
}
