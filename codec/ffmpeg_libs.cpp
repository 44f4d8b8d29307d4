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

// Binds one entry point; false, and logged, when the library lacks it.
template <typename Pointer>
bool bindSymbol(const VQLoadLib& library, Pointer& entry, const char* name)
{
    entry = reinterpret_cast<Pointer>(library.Symbol(name));
    if (entry)
        return true;
    LogError("Load lib missing symbol = %s", name);
    return false;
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

// Binds every entry point of a list; true when all of them were found. A
// missing one is logged by name.
#define VQ_BIND(name) bound = bindSymbol(*this, name, #name) && bound;
#define VQ_CLEAR(name) name = nullptr;

// The binding and clearing of one table from its list. A table whose library
// has another major version, or lacks one of the listed entry points, is
// cleared whole.
#define VQ_DEFINE_TABLE(Table, ENTRIES, versionMatches)                                            \
    void Table::BindSymbols()                                                                      \
    {                                                                                              \
        if (!(versionMatches)) {                                                                   \
            ClearSymbols();                                                                        \
            return;                                                                                \
        }                                                                                          \
        bool bound = true;                                                                         \
        ENTRIES(VQ_BIND)                                                                           \
        if (!bound)                                                                                \
            ClearSymbols();                                                                        \
    }                                                                                              \
    void Table::ClearSymbols() { ENTRIES(VQ_CLEAR) }

VQ_DEFINE_TABLE(VQLoadLibavutil_api, VQ_AVUTIL_ENTRIES,
                majorVersionMatches(*this, "avutil_version", LIBAVUTIL_VERSION_MAJOR))
VQ_DEFINE_TABLE(VQLoadLibavcodec_api, VQ_AVCODEC_ENTRIES,
                majorVersionMatches(*this, "avcodec_version", LIBAVCODEC_VERSION_MAJOR))
VQ_DEFINE_TABLE(VQLoadLibavformat_api, VQ_AVFORMAT_ENTRIES,
                majorVersionMatches(*this, "avformat_version", LIBAVFORMAT_VERSION_MAJOR))
VQ_DEFINE_TABLE(VQLoadLibswscale_api, VQ_SWSCALE_ENTRIES,
                majorVersionMatches(*this, "swscale_version", LIBSWSCALE_VERSION_MAJOR))
VQ_DEFINE_TABLE(VQLoadLibswresample_api, VQ_SWRESAMPLE_ENTRIES,
                majorVersionMatches(*this, "swresample_version", LIBSWRESAMPLE_VERSION_MAJOR))
// x264 has no version entry point: the encoder-open name carries the API
// build, so a library of another build lacks it and its table stays empty.
VQ_DEFINE_TABLE(VQLoadLibx264API, VQ_X264_ENTRIES, true)

#undef VQ_DEFINE_TABLE
#undef VQ_BIND
#undef VQ_CLEAR

void LoadCodecLibraries()
{
    // Readers that need FFmpeg's parsers load it from their own threads.
    static std::mutex loading;
    std::lock_guard<std::mutex> lock(loading);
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
