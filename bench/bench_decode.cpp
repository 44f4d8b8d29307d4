// `vqtool bench decode FILE`: video decoding throughput through the engine's
// decoder path (decode, hand-over by reference, one copy into a picture of
// the caller's, as the player does), beside FFmpeg's tool decoding the same
// elementary stream single-threaded in the same run.
#include "bench/bench.h"

#include "codec/codec_libraries.h"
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

struct StoredFrame {
    std::vector<uint8_t> bytes;
    int64_t timestamp;
};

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

// Decodes every frame as the player does; the number of pictures.
int64_t decodeAll(const VQMediaFormat& format, const std::vector<StoredFrame>& frames)
{
    VQVideoDecoderHandle* decoder = VQPlayerVideoDecoderCreate(format);
    if (!decoder)
        return -1;
    VQImage own;
    int64_t pictures = 0;
    auto take = [&](const VQImage& picture) { pictures += CopyImage(&own, &picture, 0); };
    for (const StoredFrame& frame : frames) {
        VQPacket packet;
        packet.payload = {const_cast<uint8_t*>(frame.bytes.data()), static_cast<int32_t>(frame.bytes.size())};
        packet.timestamp = frame.timestamp;
        if ((*decoder)->Decode(&packet)) {
            VQImage picture;
            if ((*decoder)->GetPicture(&picture))
                take(picture);
        }
    }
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

    const auto engineStart = std::chrono::steady_clock::now();
    const int64_t pictures = decodeAll(format, frames);
    const double engineSeconds = secondsSince(engineStart);
    if (pictures <= 0) {
        std::fprintf(stderr, "vqtool: %s: the engine decoded no picture\n", args[0].c_str());
        return 1;
    }

    char path[] = "/tmp/vq-bench-decode-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return 1;
    FILE* stream = fdopen(fd, "wb");
    for (const StoredFrame& frame : frames)
        std::fwrite(frame.bytes.data(), 1, frame.bytes.size(), stream);
    std::fclose(stream);
    const std::string command = std::string("ffmpeg -v error -threads 1 -f ") + demuxer + " -i '" +
                                path + "' -threads 1 -f null - >/dev/null 2>&1";
    const auto toolStart = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const double toolSeconds = secondsSince(toolStart);
    std::remove(path);

    const double engineRate = static_cast<double>(pictures) / engineSeconds;
    std::printf("decode_pictures: %lld pictures\n", static_cast<long long>(pictures));
    std::printf("decode_engine: %.1f pictures/s\n", engineRate);
    if (status == 0) {
        const double toolRate = static_cast<double>(pictures) / toolSeconds;
        std::printf("decode_ffmpeg: %.1f pictures/s\n", toolRate);
        std::printf("decode_ratio: %.3f engine/ffmpeg\n", engineRate / toolRate);
    }
    return 0;
}

const VQBench bench("decode", "video decoding through the engine beside ffmpeg -threads 1",
                    "usage: vqtool bench decode FILE\n", runBenchDecode);

} // namespace
