// Loading and binding of the codec libraries and the codec-open lock.
#include "codec/ffmpeg_libs.h"

#include "codec/ffmpeg_codec_id.h"
#include "foundation/codec_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(FFmpegLibs, LoadsAndBindsEveryTable)
{
    LoadCodecLibraries();
    LoadEncoderLibrary();
    ASSERT_NE(gAvutil.module, nullptr);
    EXPECT_NE(gAvutil.av_frame_alloc, nullptr);
    EXPECT_NE(gAvutil.av_free, nullptr);
    ASSERT_NE(gAvcodec.module, nullptr);
    EXPECT_NE(gAvcodec.avcodec_send_packet, nullptr);
    EXPECT_NE(gAvcodec.av_parser_parse2, nullptr);
    EXPECT_NE(gAvformat.avio_open, nullptr);
    EXPECT_NE(gSwscale.sws_scale, nullptr);
    EXPECT_NE(gSwresample.swr_alloc_set_opts2, nullptr);
    EXPECT_NE(gX264.x264_encoder_open_164, nullptr);
    EXPECT_EQ(gAvcodec.avcodec_version() >> 16, static_cast<unsigned>(LIBAVCODEC_VERSION_MAJOR));
    // Loading again keeps what was loaded.
    void* module = gAvcodec.module;
    LoadCodecLibraries();
    EXPECT_EQ(gAvcodec.module, module);
}

TEST(FFmpegLibs, OpenCodecLocked)
{
    LoadCodecLibraries();
    EXPECT_EQ(OpenCodecLocked(nullptr, nullptr), 0);
    const AVCodec* codec = gAvcodec.avcodec_find_decoder(
        static_cast<AVCodecID>(VideoCodecToFFmpeg(kVQCodecH264)));
    ASSERT_NE(codec, nullptr);
    AVCodecContext* context = gAvcodec.avcodec_alloc_context3(codec);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(OpenCodecLocked(context, codec), 1);
    gAvcodec.avcodec_free_context(&context);
    // An identifier outside the table has no decoder.
    EXPECT_EQ(gAvcodec.avcodec_find_decoder(
                  static_cast<AVCodecID>(VideoCodecToFFmpeg(VQFourCC("HEVC")))),
              nullptr);
}

// Libraries under <current directory>/FFMPEG/Linux_x86_64/ come before the
// system's: a directory of links to the system's libraries is where they are
// loaded from. Run in a child so that this process's tables stay as they are.
TEST(FFmpegLibs, LoadsFromCurrentDirectoryFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            char pattern[] = "/tmp/vq-ffmpeg-dir-XXXXXX";
            if (!mkdtemp(pattern))
                std::exit(10);
            const std::string root = pattern;
            const std::string dir = root + "/FFMPEG/Linux_x86_64";
            if (system(("mkdir -p " + dir).c_str()) != 0)
                std::exit(11);
            const std::string soname =
                "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
            const std::string installed = "/usr/lib/x86_64-linux-gnu/" + soname;
            if (symlink(installed.c_str(), (dir + "/" + soname).c_str()) != 0)
                std::exit(12);
            unsetenv(kVQCodecLibDirVariable);
            if (chdir(root.c_str()) != 0)
                std::exit(13);
            LoadCodecLibraries();
            Dl_info info{};
            if (!gAvutil.av_free || !dladdr(reinterpret_cast<void*>(gAvutil.av_free), &info))
                std::exit(14);
            const bool fromDir = std::string(info.dli_fname) == dir + "/" + soname;
            const bool cwdKept = GetCurrentDir() == root;
            if (system(("rm -rf " + root).c_str()) != 0)
                std::exit(16);
            std::exit(fromDir && cwdKept ? 0 : 15);
        },
        ::testing::ExitedWithCode(0), "");
}

// A library that lacks some of its table's entry points is bound all or
// nothing: the stand-in x264 defines two of them, and none is bound. Run in
// a child so that this process's tables stay as they are.
TEST(FFmpegLibs, LibraryMissingAnEntryPointBindsNone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv(kVQCodecLibDirVariable, VQ_PARTIAL_X264_DIR, 1);
            LoadEncoderLibrary();
            if (!gX264.module)
                std::exit(10);
            if (!gX264.Symbol("x264_param_default") || !gX264.Symbol("x264_encoder_open_164"))
                std::exit(11);
            const bool none = !gX264.x264_param_default && !gX264.x264_encoder_open_164 &&
                              !gX264.x264_encoder_close && !gX264.x264_picture_clean;
            std::exit(none ? 0 : 12);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
