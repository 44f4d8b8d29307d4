// The entry-point tables of the run-time loaded FFmpeg and x264 libraries and
// the lock around opening a codec, for the codec layer's own files (it
// includes the FFmpeg and x264 headers); the loading itself is in
// codec/codec_libraries.h.
// Every caller tests an entry point for null before calling it: a library or
// name that did not load leaves its entries null, and that is an ordinary
// failure of the calling operation.
#pragma once

#include "codec/codec_libraries.h"
#include "foundation/load_lib.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <stdint.h>
#include <x264.h>
}

// Directories under the current directory searched before the system's
// library path.
constexpr const char* kVQFFmpegDirectory = "/FFMPEG/Linux_x86_64/";
constexpr const char* kVQX264Directory = "/Codec/x264/Linux_x86_64/";

#define VQ_ENTRY(name) decltype(&::name) name = nullptr

// libavutil. av_frame_*, av_image_alloc and the channel-layout calls are the
// successors of the frame and picture calls the older libavcodec held.
class VQLoadLibavutil_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(avutil_version);
    VQ_ENTRY(av_samples_get_buffer_size);
    VQ_ENTRY(av_rescale_rnd);
    VQ_ENTRY(av_opt_set);
    VQ_ENTRY(av_free);
    VQ_ENTRY(av_log_set_callback);
    VQ_ENTRY(av_frame_alloc);
    VQ_ENTRY(av_frame_free);
    VQ_ENTRY(av_frame_unref);
    VQ_ENTRY(av_image_alloc);
    VQ_ENTRY(av_channel_layout_from_mask);
    VQ_ENTRY(av_channel_layout_uninit);
};

// libavcodec. Decoding goes through send/receive; packets are allocated once
// per client with av_packet_alloc.
class VQLoadLibavcodec_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(avcodec_version);
    VQ_ENTRY(avcodec_alloc_context3);
    VQ_ENTRY(avcodec_free_context);
    VQ_ENTRY(avcodec_find_decoder);
    VQ_ENTRY(avcodec_find_encoder);
    VQ_ENTRY(avcodec_open2);
    VQ_ENTRY(avcodec_send_packet);
    VQ_ENTRY(avcodec_receive_frame);
    VQ_ENTRY(avcodec_send_frame);
    VQ_ENTRY(avcodec_receive_packet);
    VQ_ENTRY(avcodec_flush_buffers);
    VQ_ENTRY(avcodec_fill_audio_frame);
    VQ_ENTRY(avcodec_close);
    VQ_ENTRY(av_packet_alloc);
    VQ_ENTRY(av_packet_free);
    VQ_ENTRY(av_packet_unref);
    VQ_ENTRY(av_parser_init);
    VQ_ENTRY(av_parser_parse2);
    VQ_ENTRY(av_parser_close);
};

class VQLoadLibavformat_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(avformat_version);
    VQ_ENTRY(avformat_alloc_output_context2);
    VQ_ENTRY(avio_open);
    VQ_ENTRY(avformat_write_header);
    VQ_ENTRY(av_interleaved_write_frame);
    VQ_ENTRY(avformat_new_stream);
    VQ_ENTRY(av_write_trailer);
    VQ_ENTRY(avio_close);
};

class VQLoadLibswscale_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(swscale_version);
    VQ_ENTRY(sws_getContext);
    VQ_ENTRY(sws_scale);
    VQ_ENTRY(sws_freeContext);
};

class VQLoadLibswresample_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(swresample_version);
    VQ_ENTRY(swr_init);
    VQ_ENTRY(swr_alloc_set_opts2);
    VQ_ENTRY(swr_convert);
    VQ_ENTRY(swr_get_delay);
    VQ_ENTRY(swr_free);
};

class VQLoadLibx264API : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_ENTRY(x264_param_default);
    VQ_ENTRY(x264_param_default_preset);
    VQ_ENTRY(x264_param_apply_profile);
    VQ_ENTRY(x264_encoder_open_164);
    VQ_ENTRY(x264_encoder_close);
    VQ_ENTRY(x264_encoder_parameters);
    VQ_ENTRY(x264_encoder_encode);
    VQ_ENTRY(x264_encoder_delayed_frames);
    VQ_ENTRY(x264_picture_init);
    VQ_ENTRY(x264_picture_alloc);
    VQ_ENTRY(x264_picture_clean);
};

#undef VQ_ENTRY

// The one instance of each table; zero until loaded, read-only afterwards.
extern VQLoadLibavutil_api gAvutil;
extern VQLoadLibavcodec_api gAvcodec;
extern VQLoadLibavformat_api gAvformat;
extern VQLoadLibswscale_api gSwscale;
extern VQLoadLibswresample_api gSwresample;
extern VQLoadLibx264API gX264;

// avcodec_open2(context, codec, no options) under the process-wide
// codec-open lock; 1 when the entry point is bound and the call returned >= 0.
int32_t OpenCodecLocked(AVCodecContext* context, const AVCodec* codec);
