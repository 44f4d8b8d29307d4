// The engine without any codec library: loading logs one error per FFmpeg
// library, every FFmpeg-backed operation fails as an ordinary failure, and
// G.711, PCM and the fallback converters still work. Runs in a child process
// whose loading is restricted to an empty directory.
#include "codec/audio_decoder.h"
#include "codec/convert_fallback.h"
#include "codec/ff_scaler.h"
#include "codec/ffmpeg_libs.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/codec_id.h"
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Runs the engine in a child process where no codec library can be found, and turns the first
// broken expectation into an exit code. The test starts runInChild, which makes the directories
// and calls runChecks; that loads the libraries, inspects the log and goes on to the video and
// audio checks. A failing check prints its reason to stderr and returns its own nonzero code,
// which is passed up unchanged by runChecks. Zero means that the checks passed, and the parent
// expects exactly that.
int failed(int code, const char* what)
{
    std::fprintf(stderr, "no-ffmpeg check failed: %s\n", what);
    return code;
}

// Error lines ("E$...") in the day files of a log directory.
int countLoadErrors(const std::string& directory)
{
    int count = 0;
    DIR* dir = opendir(directory.c_str());
    // An unreadable directory gives -1, which can't be mistaken for a count.
    if (!dir)
        return -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(directory + "/" + entry->d_name);
        std::string line;
        // rfind with position 0 matches only at the start of the line, and the bool adds 0 or 1 to
        // the count.
        while (std::getline(in, line))
            count += line.rfind("E$", 0) == 0 && line.find("Load lib failed") != std::string::npos;
    }
    closedir(dir);
    return count;
}

int checkVideoAndScaling()
{
    VQMediaFormat format;
    format.video.codec = kVQCodecH264;
    format.video.width = 64;
    format.video.height = 64;
    // A null handle is the expected outcome here, since H.264 decoding needs the missing library.
    if (VQPlayerVideoDecoderCreate(format))
        return failed(20, "an H.264 decoder was created");

    VQImage source, bgr, fallback;
    if (!AllocateImage(kVQPixI420, 16, 16, &source) || !AllocateImage(kVQPixBGR24, 16, 16, &bgr) ||
        !AllocateImage(kVQPixBGR24, 16, 16, &fallback))
        return failed(21, "allocation");
    // Starts at plane 0 and runs on through the chroma planes, so it relies on the planes lying in
    // one block: 256 + 64 + 64 = 384 bytes. The values wrap at 256.
    for (int i = 0; i < ImageSize(16, 16, kVQPixI420); ++i)
        source.plane[0][i] = static_cast<uint8_t>(i * 7);
    VQFFScaler scaler;
    // For the scaler calls 0 means failure, while ConvertImage below must report 1 because it can
    // do without the library.
    if (ScalerScale(&scaler, &bgr, &source, 0) != 0)
        return failed(22, "ScalerScale without libswscale");
    if (ScalerAllocPicture(&scaler, &source) != 0)
        return failed(23, "ScalerAllocPicture without libavutil");
    if (ConvertImage(&bgr, &source, 0) != 1)
        return failed(24, "ConvertImage through the fallback");
    // Converts the same source directly, so that the byte comparison shows which routine
    // ConvertImage used.
    ConvertImageFallback(&fallback, &source, 0);
    if (std::memcmp(bgr.plane[0], fallback.plane[0], static_cast<size_t>(ImageSize(16, 16, kVQPixBGR24))) != 0)
        return failed(25, "ConvertImage is not the fallback routine");

    // Formats 8 and 9 have no fallback: success, destination untouched.
    VQImage planar422;
    if (!AllocateImage(kVQPixYUV422, 16, 16, &planar422))
        return failed(26, "allocation");
    std::memset(planar422.plane[0], 50, static_cast<size_t>(ImageSize(16, 16, kVQPixYUV422)));
    // Refills the destination with 9, a value unlike the source's 50, so that a write to the
    // probed bytes would show.
    std::memset(bgr.plane[0], 9, static_cast<size_t>(ImageSize(16, 16, kVQPixBGR24)));
    if (ConvertImage(&bgr, &planar422, 0) != 1 || bgr.plane[0][0] != 9 || bgr.plane[0][100] != 9)
        return failed(27, "ConvertImage from format 8 without libswscale");
    ReleaseImage(&planar422);
    ReleaseImage(&source);
    ReleaseImage(&bgr);
    ReleaseImage(&fallback);
    return 0;
}

int checkAudio()
{
    VQMediaFormat format;
    format.audio.sampleFormat = 1;
    format.audio.channelLayout = 4;
    format.audio.sampleRate = 8000;
    format.audio.codec = kVQCodecAAC;
    if (VQPlayerAudioDecoderCreate(format))
        return failed(30, "an AAC decoder was created");
    format.audio.codec = kVQCodecPCMA;
    VQAudioDecoderHandle* g711 = VQPlayerAudioDecoderCreate(format);
    if (!g711)
        return failed(31, "no G.711 decoder");
    uint8_t byte = 0xD5;
    VQPacket packet;
    packet.payload = {&byte, 1};
    VQAudioSamples samples;
    // One encoded byte must give one 16-bit sample, hence size 2. The sample is put together low
    // byte first and the cast restores the sign: F8 FF becomes 0xFFF8, which is -8.
    if (!(*g711)->Decode(&packet) || !(*g711)->GetSamples(&samples) || samples.size != 2 ||
        static_cast<int16_t>(samples.data[0] | (samples.data[1] << 8)) != -8)
        return failed(32, "G.711 decoding");
    VQPlayerAudioDecoderDestroy(g711);
    format.audio.codec = kVQCodecPCM;
    VQAudioDecoderHandle* pcm = VQPlayerAudioDecoderCreate(format);
    if (!pcm)
        return failed(33, "no PCM decoder");
    VQPlayerAudioDecoderDestroy(pcm);
    return 0;
}

int runChecks(const std::string& empty, const std::string& logs)
{
    // The library and log directories have to be set before loading: the first keeps installed
    // libraries from being found, the second decides where the errors go. The last argument, 1,
    // replaces a value inherited from the environment.
    setenv(kVQCodecLibDirVariable, empty.c_str(), 1);
    LogSetDirectory(logs.c_str());
    LoadCodecLibraries();
    LoadEncoderLibrary();
    if (gAvutil.module || gAvcodec.module || gAvformat.module || gSwscale.module ||
        gSwresample.module || gX264.module)
        return failed(10, "a library was loaded");
    if (gAvcodec.avcodec_send_packet || gSwscale.sws_scale || gX264.x264_encoder_open_164)
        return failed(11, "an entry point is bound");
    // The log is closed before it is read back, so the count sees finished files.
    LogClose();
    const int errors = countLoadErrors(logs);
    if (errors != 6) // five FFmpeg libraries and x264
        return failed(12, ("load errors logged: " + std::to_string(errors)).c_str());
    if (OpenCodecLocked(nullptr, nullptr) != 0)
        return failed(13, "OpenCodecLocked");
    if (const int result = checkVideoAndScaling())
        return result;
    return checkAudio();
}

// The child makes its own empty library directory and log directory and
// removes them before it exits.
int runInChild()
{
    // mkdtemp replaces the X characters in place, so these must be writable arrays; afterwards
    // they hold the real directory names.
    char emptyPattern[] = "/tmp/vq-no-ffmpeg-XXXXXX";
    char logPattern[] = "/tmp/vq-no-ffmpeg-log-XXXXXX";
    if (!mkdtemp(emptyPattern) || !mkdtemp(logPattern))
        return failed(2, "temporary directories");
    const int result = runChecks(emptyPattern, logPattern);
    // rmdir removes only an empty directory, whereas the log directory has files in it and needs a
    // recursive removal. Both removals run whether or not the checks passed.
    rmdir(emptyPattern);
    if (std::system(("rm -rf '" + std::string(logPattern) + "'").c_str()) != 0)
        return failed(3, "removing the log directory");
    return result;
}

TEST(NoFFmpeg, EngineRunsWithoutCodecLibraries)
{
    // The threadsafe style starts the test binary afresh for the child, so libraries loaded by
    // other tests in the parent are not already present in its globals.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(runInChild()), ::testing::ExitedWithCode(0), "");
}

} // namespace
