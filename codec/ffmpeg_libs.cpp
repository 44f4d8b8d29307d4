// Binding of the codec libraries' entry points by name, and their loading.
#include "codec/ffmpeg_libs.h"

#include "foundation/log.h"

#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

VQLoadLibavutil_api gAvutil;
VQLoadLibavcodec_api gAvcodec;
VQLoadLibavformat_api gAvformat;
VQLoadLibswscale_api gSwscale;
VQLoadLibswresample_api gSwresample;
VQLoadLibx264API gX264;

namespace {

// Serialises every avcodec_open2; std::mutex is constant-initialised, so the
// lock exists before any static constructor could open a codec.
std::mutex gCodecOpenLock;

template <typename Pointer>
void bindSymbol(const VQLoadLib& library, Pointer& entry, const char* name)
{
    entry = reinterpret_cast<Pointer>(library.Symbol(name));
}

// True when the library's run-time major version is the one the headers
// describe; a library of another major version has other struct layouts and
// is treated as missing.
bool majorVersionMatches(const VQLoadLib& library, const char* versionSymbol,
                         unsigned headerMajor)
{
    using VersionFn = unsigned (*)();
    const auto version = reinterpret_cast<VersionFn>(library.Symbol(versionSymbol));
    if (version && (version() >> 16) == headerMajor)
        return true;
    LogError("Load lib version mismatch symbol = %s expected major = %u", versionSymbol,
             headerMajor);
    return false;
}

// FFmpeg writes its messages to stderr by default; the engine reports through
// results only, so they are dropped.
void discardFFmpegLog(void*, int, const char*, va_list) {}

bool fileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Loads soname from the restricting directory when VQ_CODEC_LIB_DIR is set;
// otherwise from <current directory><subdirectory> when the file is there,
// else by soname through the system's library path.
void loadCodecLibrary(VQLoadLib* library, const char* subdirectory, const char* soname)
{
    if (const char* only = std::getenv(kVQCodecLibDirVariable)) {
        Load(std::string(only) + "/" + soname, library);
        return;
    }
    const std::string local = GetCurrentDir() + subdirectory + soname;
    if (fileExists(local) && Load(local, library))
        return;
    Load(soname, library);
}

} // namespace

#define VQ_BIND(name) bindSymbol(*this, name, #name)
#define VQ_CLEAR(name) name = nullptr

void VQLoadLibavutil_api::BindSymbols()
{
    if (!majorVersionMatches(*this, "avutil_version", LIBAVUTIL_VERSION_MAJOR)) {
        ClearSymbols();
        return;
    }
    VQ_BIND(avutil_version);
    VQ_BIND(av_samples_get_buffer_size);
    VQ_BIND(av_rescale_rnd);
    VQ_BIND(av_opt_set);
    VQ_BIND(av_free);
    VQ_BIND(av_log_set_callback);
    VQ_BIND(av_frame_alloc);
    VQ_BIND(av_frame_free);
    VQ_BIND(av_frame_unref);
    VQ_BIND(av_image_alloc);
    VQ_BIND(av_channel_layout_from_mask);
    VQ_BIND(av_channel_layout_uninit);
}

void VQLoadLibavutil_api::ClearSymbols()
{
    VQ_CLEAR(avutil_version);
    VQ_CLEAR(av_samples_get_buffer_size);
    VQ_CLEAR(av_rescale_rnd);
    VQ_CLEAR(av_opt_set);
    VQ_CLEAR(av_free);
    VQ_CLEAR(av_log_set_callback);
    VQ_CLEAR(av_frame_alloc);
    VQ_CLEAR(av_frame_free);
    VQ_CLEAR(av_frame_unref);
    VQ_CLEAR(av_image_alloc);
    VQ_CLEAR(av_channel_layout_from_mask);
    VQ_CLEAR(av_channel_layout_uninit);
}

void VQLoadLibavcodec_api::BindSymbols()
{
    if (!majorVersionMatches(*this, "avcodec_version", LIBAVCODEC_VERSION_MAJOR)) {
        ClearSymbols();
        return;
    }
    VQ_BIND(avcodec_version);
    VQ_BIND(avcodec_alloc_context3);
    VQ_BIND(avcodec_free_context);
    VQ_BIND(avcodec_find_decoder);
    VQ_BIND(avcodec_find_encoder);
    VQ_BIND(avcodec_open2);
    VQ_BIND(avcodec_send_packet);
    VQ_BIND(avcodec_receive_frame);
    VQ_BIND(avcodec_send_frame);
    VQ_BIND(avcodec_receive_packet);
    VQ_BIND(avcodec_flush_buffers);
    VQ_BIND(avcodec_fill_audio_frame);
    VQ_BIND(avcodec_close);
    VQ_BIND(av_packet_alloc);
    VQ_BIND(av_packet_free);
    VQ_BIND(av_packet_unref);
    VQ_BIND(av_parser_init);
    VQ_BIND(av_parser_parse2);
    VQ_BIND(av_parser_close);
}

void VQLoadLibavcodec_api::ClearSymbols()
{
    VQ_CLEAR(avcodec_version);
    VQ_CLEAR(avcodec_alloc_context3);
    VQ_CLEAR(avcodec_free_context);
    VQ_CLEAR(avcodec_find_decoder);
    VQ_CLEAR(avcodec_find_encoder);
    VQ_CLEAR(avcodec_open2);
    VQ_CLEAR(avcodec_send_packet);
    VQ_CLEAR(avcodec_receive_frame);
    VQ_CLEAR(avcodec_send_frame);
    VQ_CLEAR(avcodec_receive_packet);
    VQ_CLEAR(avcodec_flush_buffers);
    VQ_CLEAR(avcodec_fill_audio_frame);
    VQ_CLEAR(avcodec_close);
    VQ_CLEAR(av_packet_alloc);
    VQ_CLEAR(av_packet_free);
    VQ_CLEAR(av_packet_unref);
    VQ_CLEAR(av_parser_init);
    VQ_CLEAR(av_parser_parse2);
    VQ_CLEAR(av_parser_close);
}

void VQLoadLibavformat_api::BindSymbols()
{
    if (!majorVersionMatches(*this, "avformat_version", LIBAVFORMAT_VERSION_MAJOR)) {
        ClearSymbols();
        return;
    }
    VQ_BIND(avformat_version);
    VQ_BIND(avformat_alloc_output_context2);
    VQ_BIND(avio_open);
    VQ_BIND(avformat_write_header);
    VQ_BIND(av_interleaved_write_frame);
    VQ_BIND(avformat_new_stream);
    VQ_BIND(av_write_trailer);
    VQ_BIND(avio_close);
}

void VQLoadLibavformat_api::ClearSymbols()
{
    VQ_CLEAR(avformat_version);
    VQ_CLEAR(avformat_alloc_output_context2);
    VQ_CLEAR(avio_open);
    VQ_CLEAR(avformat_write_header);
    VQ_CLEAR(av_interleaved_write_frame);
    VQ_CLEAR(avformat_new_stream);
    VQ_CLEAR(av_write_trailer);
    VQ_CLEAR(avio_close);
}

void VQLoadLibswscale_api::BindSymbols()
{
    if (!majorVersionMatches(*this, "swscale_version", LIBSWSCALE_VERSION_MAJOR)) {
        ClearSymbols();
        return;
    }
    VQ_BIND(swscale_version);
    VQ_BIND(sws_getContext);
    VQ_BIND(sws_scale);
    VQ_BIND(sws_freeContext);
}

void VQLoadLibswscale_api::ClearSymbols()
{
    VQ_CLEAR(swscale_version);
    VQ_CLEAR(sws_getContext);
    VQ_CLEAR(sws_scale);
    VQ_CLEAR(sws_freeContext);
}

void VQLoadLibswresample_api::BindSymbols()
{
    if (!majorVersionMatches(*this, "swresample_version", LIBSWRESAMPLE_VERSION_MAJOR)) {
        ClearSymbols();
        return;
    }
    VQ_BIND(swresample_version);
    VQ_BIND(swr_init);
    VQ_BIND(swr_alloc_set_opts2);
    VQ_BIND(swr_convert);
    VQ_BIND(swr_get_delay);
    VQ_BIND(swr_free);
}

void VQLoadLibswresample_api::ClearSymbols()
{
    VQ_CLEAR(swresample_version);
    VQ_CLEAR(swr_init);
    VQ_CLEAR(swr_alloc_set_opts2);
    VQ_CLEAR(swr_convert);
    VQ_CLEAR(swr_get_delay);
    VQ_CLEAR(swr_free);
}

// The encoder-open name carries the API build; a library of another build
// lacks it, so its table stays without an encoder.
void VQLoadLibx264API::BindSymbols()
{
    VQ_BIND(x264_param_default);
    VQ_BIND(x264_param_default_preset);
    VQ_BIND(x264_param_apply_profile);
    VQ_BIND(x264_encoder_open_164);
    VQ_BIND(x264_encoder_close);
    VQ_BIND(x264_encoder_parameters);
    VQ_BIND(x264_encoder_encode);
    VQ_BIND(x264_encoder_delayed_frames);
    VQ_BIND(x264_picture_init);
    VQ_BIND(x264_picture_alloc);
    VQ_BIND(x264_picture_clean);
}

void VQLoadLibx264API::ClearSymbols()
{
    VQ_CLEAR(x264_param_default);
    VQ_CLEAR(x264_param_default_preset);
    VQ_CLEAR(x264_param_apply_profile);
    VQ_CLEAR(x264_encoder_open_164);
    VQ_CLEAR(x264_encoder_close);
    VQ_CLEAR(x264_encoder_parameters);
    VQ_CLEAR(x264_encoder_encode);
    VQ_CLEAR(x264_encoder_delayed_frames);
    VQ_CLEAR(x264_picture_init);
    VQ_CLEAR(x264_picture_alloc);
    VQ_CLEAR(x264_picture_clean);
}

#undef VQ_BIND
#undef VQ_CLEAR

void LoadCodecLibraries()
{
    loadCodecLibrary(&gAvutil, kVQFFmpegDirectory, "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
    loadCodecLibrary(&gSwscale, kVQFFmpegDirectory, "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR));
    loadCodecLibrary(&gSwresample, kVQFFmpegDirectory, "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR));
    loadCodecLibrary(&gAvcodec, kVQFFmpegDirectory, "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
    loadCodecLibrary(&gAvformat, kVQFFmpegDirectory, "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR));
    // Registration of codecs and formats is implicit in these versions.
    if (gAvutil.av_log_set_callback)
        gAvutil.av_log_set_callback(discardFFmpegLog);
}

void LoadEncoderLibrary()
{
    loadCodecLibrary(&gX264, kVQX264Directory, "libx264.so." AV_STRINGIFY(X264_BUILD));
}

int32_t OpenCodecLocked(AVCodecContext* context, const AVCodec* codec)
{
    if (!gAvcodec.avcodec_open2 || !context)
        return 0;
    std::lock_guard<std::mutex> hold(gCodecOpenLock);
    return gAvcodec.avcodec_open2(context, codec, nullptr) >= 0 ? 1 : 0;
}
