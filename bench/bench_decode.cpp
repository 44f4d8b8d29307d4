// `vqtool bench decode FILE`: video decoding throughput through the engine's
// decoder path (decode, hand-over by reference, one copy into a picture of
// the caller's, as the player does) on one thread and on the decoders'
// thread count, beside FFmpeg's tool decoding the same elementary stream
// with the same thread counts in the same run.
#include "bench/bench.h"

#include "codec/codec_libraries.h"
#include "codec/decoder_threads.h"
#include "codec/pixel_format.h"
#include "codec/video_decoder.h"
#include "foundation/codec_id.h"
#include "source/splitter_base.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures how fast a file's video decodes here and in FFmpeg's tool. The splitter's video
// payloads are first copied into memory, so reading and demuxing stay outside the engine's timed
// runs. The same frames are then decoded on one thread and on the configured count, and written
// back to back to a temporary file that ffmpeg decodes at both counts. Rates and ratios are
// printed last, once every run has finished.
struct StoredFrame {
    std::vector<uint8_t> bytes;
    int64_t timestamp;
};

// Maps the codec to the name ffmpeg's -f option expects for a raw stream. A nullptr result makes
// runBenchDecode refuse the file before anything is timed.
const char* demuxerFor(uint32_t codec)
{
    if (codec == kVQCodecH264)
        return "h264";
    if (codec == kVQCodecH265)
        return "hevc";
    if (codec == kVQCodecMPG1 || codec == kVQCodecMPG2)
        return "mpegvideo";
    if (codec == kVQCodecMPG4 || codec == kVQCodecXVID)
        return "m4v";
    if (codec == kVQCodecMJPG)
        return "mjpeg";
    return nullptr;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Decodes every frame as the player does on a decoder of `threads`
// threads; the number of pictures.
int64_t decodeAll(const VQMediaFormat& format, const std::vector<StoredFrame>& frames, int32_t threads)
{
    // The thread count is a setting outside this function, so it is changed just around the
    // creation of the decoder. Restoring it ahead of the null check keeps the caller's value on
    // the failure path too.
    const int32_t before = VQGetDecoderThreads();
    VQSetDecoderThreads(threads);
    VQVideoDecoderHandle* decoder = VQPlayerVideoDecoderCreate(format);
    VQSetDecoderThreads(before);
    if (!decoder)
        return -1;
    VQImage own;
    int64_t pictures = 0;
    auto take = [&](const VQImage& picture) { pictures += CopyImage(&own, &picture, 0); };
    for (const StoredFrame& frame : frames) {
        VQPacket packet;
        // The packet points into the stored frame without a copy, so `frames` must stay unchanged
        // while decoding. The const_cast is there because the payload pointer is not const.
        packet.payload = {const_cast<uint8_t*>(frame.bytes.data()), static_cast<int32_t>(frame.bytes.size())};
        packet.timestamp = frame.timestamp;
        if ((*decoder)->Decode(&packet)) {
            VQImage picture;
            if ((*decoder)->GetPicture(&picture))
                take(picture);
        }
    }
    // Pictures the decoder still holds after the last packet come out here; without this loop they
    // would be missing from the count.
    VQImage picture;
    // A record still describing the last picture would be converted into.
    for (; (*decoder)->DrainPicture(&picture); picture = VQImage{})
        take(picture);
    ReleaseImage(&own);
    VQPlayerVideoDecoderDestroy(decoder);
    return pictures;
}

int runBenchDecode(const std::vector<std::string>& args)
{
    if (args.size() != 1) {
        std::fprintf(stderr, "vqtool: bench decode: usage: vqtool bench decode FILE\n");
        return 2;
    }
    LoadCodecLibraries();
    auto splitter = VQPlayerSplitterCreateByFileName(args[0].c_str());
    if (!splitter) {
        std::fprintf(stderr, "vqtool: %s: cannot be opened\n", args[0].c_str());
        return 1;
    }
    VQMediaFormat format;
    CopyFormat(&format, splitter->mediaFormat);
    std::vector<StoredFrame> frames;
    // A nonzero result ends the loop whether it means end of stream or an error, so the benchmark
    // runs on the frames read up to then.
    for (;;) {
        VQFrame frame;
        VQFramePrepare(&frame);
        if (splitter->ReadNextFrame(&frame) != 0)
            break;
        if (!VQIsVideoFrameType(frame.packet.type) || !frame.packet.payload.data)
            continue;
        const VQData& payload = frame.packet.payload;
        frames.push_back({std::vector<uint8_t>(payload.data, payload.data + payload.len),
                          frame.packet.timestamp});
    }
    const char* demuxer = demuxerFor(format.video.codec);
    if (frames.empty() || !demuxer) {
        std::fprintf(stderr, "vqtool: %s: no video FFmpeg's tool can read raw\n", args[0].c_str());
        return 1;
    }

    // Timed decodes; pictures <= 0 when the engine decoded none.
    auto timeEngine = [&](int32_t threads, int64_t* pictures) {
        const auto start = std::chrono::steady_clock::now();
        *pictures = decodeAll(format, frames, threads);
        return secondsSince(start);
    };
    // Read outside decodeAll, which puts the setting back, so this is the configured count and not
    // the 1 of the first run.
    const int32_t threads = VQGetDecoderThreads();
    int64_t pictures = 0;
    const double engineSeconds = timeEngine(1, &pictures);
    if (pictures <= 0) {
        std::fprintf(stderr, "vqtool: %s: the engine decoded no picture\n", args[0].c_str());
        return 1;
    }
    int64_t threadedPictures = 0;
    const double threadedSeconds = timeEngine(threads, &threadedPictures);

    char path[] = "/tmp/vq-bench-decode-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    // The stream takes over the descriptor, so fclose closes both; it also flushes the bytes that
    // ffmpeg reads by path.
    FILE* stream = fdopen(fd, "wb");
    for (const StoredFrame& frame : frames)
        std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), stream);
    std::fclose(stream);
    // Seconds ffmpeg takes on `count` threads, or -1 when it fails.
    auto timeTool = [&](int32_t count) {
        // The option before -i applies to the input's decoder, the later one to the output.
        // Decoded pictures go to the null muxer, and the time includes starting the shell and the
        // process.
        const std::string n = std::to_string(count);
        const std::string command = "ffmpeg -v error -threads " + n + " -f " + demuxer + " -i '" +
                                    path + "' -threads " + n + " -f null - >/dev/null 2>&1";
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(command.c_str());
        return status == 0 ? secondsSince(start) : -1.0;
    };
    const double toolSeconds = timeTool(1);
    const double toolThreadedSeconds = timeTool(threads);
    std::remove(path);

    const double engineRate = static_cast<double>(pictures) / engineSeconds;
    const double threadedRate = static_cast<double>(threadedPictures) / threadedSeconds;
    std::printf("decode_pictures: %lld pictures\n", static_cast<long long>(pictures));
    std::printf("decode_engine: %.1f pictures/s\n", engineRate);
    std::printf("decode_threads: %d threads\n", threads);
    std::printf("decode_engine_threaded: %.1f pictures/s\n", threadedRate);
    std::printf("decode_thread_speedup: %.2f x\n", threadedRate / engineRate);
    // Printed just when the two runs disagree, since the threaded rate then rests on a different
    // count.
    if (threadedPictures != pictures)
        std::printf("decode_threaded_pictures: %lld pictures\n", static_cast<long long>(threadedPictures));
    // A failed tool run gives -1 and drops its lines, while the engine's figures stand and the
    // result is still 0. The tool's rate uses the engine's picture count: 600 pictures in 2.5 s
    // give 240/s, and an engine at 300/s gives a ratio of 1.250.
    if (toolSeconds > 0) {
        const double toolRate = static_cast<double>(pictures) / toolSeconds;
        std::printf("decode_ffmpeg: %.1f pictures/s\n", toolRate);
        std::printf("decode_ratio: %.3f engine/ffmpeg\n", engineRate / toolRate);
    }
    if (toolThreadedSeconds > 0) {
        const double toolRate = static_cast<double>(pictures) / toolThreadedSeconds;
        std::printf("decode_ffmpeg_threaded: %.1f pictures/s\n", toolRate);
        std::printf("decode_threaded_ratio: %.3f engine/ffmpeg\n", threadedRate / toolRate);
    }
    return 0;
}

const VQBench bench("decode", "video decoding through the engine beside ffmpeg, on 1 and N threads",
                    "usage: vqtool bench decode FILE\n", runBenchDecode);

} // namespace
