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

// Each library's entry points are listed once, in its VQ_<LIBRARY>_ENTRIES
// list; the table fields, the binding and the clearing are generated from it.
// A library binds all or nothing: when one of its entry points is missing, its
// whole table is left null, as for a library that did not load.
#define VQ_ENTRY(name) decltype(&::name) name = nullptr;

// libavutil. av_frame_*, av_image_alloc and the channel-layout calls are the
// successors of the frame and picture calls the older libavcodec held.
#define VQ_AVUTIL_ENTRIES(X) \
    X(avutil_version) \
    X(av_samples_get_buffer_size) \
    X(av_rescale_rnd) \
    X(av_opt_set) \
    X(av_free) \
    X(av_mallocz) \
    X(av_log_set_callback) \
    X(av_frame_alloc) \
    X(av_frame_free) \
    X(av_frame_unref) \
    X(av_image_alloc) \
    X(av_channel_layout_from_mask) \
    X(av_channel_layout_uninit)

class VQLoadLibavutil_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_AVUTIL_ENTRIES(VQ_ENTRY)
};

// libavcodec. Decoding goes through send/receive; packets are allocated once
// per client with av_packet_alloc.
#define VQ_AVCODEC_ENTRIES(X) \
    X(avcodec_version) \
    X(avcodec_alloc_context3) \
    X(avcodec_free_context) \
    X(avcodec_find_decoder) \
    X(avcodec_find_encoder) \
    X(avcodec_open2) \
    X(avcodec_send_packet) \
    X(avcodec_receive_frame) \
    X(avcodec_send_frame) \
    X(avcodec_receive_packet) \
    X(avcodec_flush_buffers) \
    X(avcodec_fill_audio_frame) \
    X(avcodec_close) \
    X(av_packet_alloc) \
    X(av_packet_free) \
    X(av_packet_unref) \
    X(av_parser_init) \
    X(av_parser_parse2) \
    X(av_parser_close)

class VQLoadLibavcodec_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_AVCODEC_ENTRIES(VQ_ENTRY)
};

#define VQ_AVFORMAT_ENTRIES(X) \
    X(avformat_version) \
    X(avformat_alloc_output_context2) \
    X(avio_open) \
    X(avformat_write_header) \
    X(av_interleaved_write_frame) \
    X(avformat_new_stream) \
    X(av_write_trailer) \
    X(avio_close)

class VQLoadLibavformat_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_AVFORMAT_ENTRIES(VQ_ENTRY)
};

#define VQ_SWSCALE_ENTRIES(X) \
    X(swscale_version) \
    X(sws_getContext) \
    X(sws_scale) \
    X(sws_freeContext)

class VQLoadLibswscale_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_SWSCALE_ENTRIES(VQ_ENTRY)
};

#define VQ_SWRESAMPLE_ENTRIES(X) \
    X(swresample_version) \
    X(swr_init) \
    X(swr_alloc_set_opts2) \
    X(swr_convert) \
    X(swr_get_delay) \
    X(swr_free)

class VQLoadLibswresample_api : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_SWRESAMPLE_ENTRIES(VQ_ENTRY)
};

#define VQ_X264_ENTRIES(X) \
    X(x264_param_default) \
    X(x264_param_default_preset) \
    X(x264_param_apply_profile) \
    X(x264_encoder_open_164) \
    X(x264_encoder_close) \
    X(x264_encoder_parameters) \
    X(x264_encoder_encode) \
    X(x264_encoder_delayed_frames) \
    X(x264_picture_init) \
    X(x264_picture_alloc) \
    X(x264_picture_clean)

class VQLoadLibx264API : public VQLoadLib {
public:
    void BindSymbols() override;
    void ClearSymbols() override;

    VQ_X264_ENTRIES(VQ_ENTRY)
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
