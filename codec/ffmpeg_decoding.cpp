// The decoding state's FFmpeg handles and the lookups both decoders use.
#include "codec/ffmpeg_decoding.h"

#include "codec/ffmpeg_libs.h"

// Tests the bound FFmpeg entry points, finds decoders through them, and creates and frees the
// context, packet and frame a decoder works with. Allocate only makes the three; opening the codec
// on the context is a separate step, and the destructor frees whatever Allocate managed to make.
bool FFmpegDecodingBound()
{
    return gAvcodec.avcodec_find_decoder && gAvcodec.avcodec_alloc_context3 &&
           gAvcodec.avcodec_send_packet && gAvcodec.avcodec_receive_frame &&
           gAvcodec.av_packet_alloc && gAvutil.av_frame_alloc && gAvutil.av_frame_unref;
}

const AVCodec* FindFFmpegDecoder(int32_t codecId)
{
    if (codecId == 0 || !gAvcodec.avcodec_find_decoder)
        return nullptr;
    return gAvcodec.avcodec_find_decoder(static_cast<AVCodecID>(codecId));
}

void FreeCodecContext(AVCodecContext** context)
{
    // The context is null when Allocate failed early or never ran, so the destructor can call this
    // without a test.
    if (!*context)
        return;
    if (gAvcodec.avcodec_free_context)
        gAvcodec.avcodec_free_context(context);
    else if (gAvcodec.avcodec_close)
        gAvcodec.avcodec_close(*context);
    *context = nullptr;
}

VQFFDecoderHandles::~VQFFDecoderHandles()
{
    if (frame && gAvutil.av_frame_free)
        gAvutil.av_frame_free(&frame);
    if (packet && gAvcodec.av_packet_free)
        gAvcodec.av_packet_free(&packet);
    FreeCodecContext(&context);
}

bool VQFFDecoderHandles::Allocate(const AVCodec* codec)
{
    // Testing all three first means a library that did not load leaves the handles untouched.
    if (!gAvcodec.avcodec_alloc_context3 || !gAvcodec.av_packet_alloc || !gAvutil.av_frame_alloc)
        return false;
    context = gAvcodec.avcodec_alloc_context3(codec);
    packet = gAvcodec.av_packet_alloc();
    frame = gAvutil.av_frame_alloc();
    return context && packet && frame;
}
