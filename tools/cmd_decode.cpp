// `vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio]`: decodes a
// file's video (or with --audio its sound) through the engine's splitter and
// decoder factories, the path the player takes, draining at the end.
#include "tools/command.h"

#include "codec/audio_decoder.h"
#include "codec/codec_libraries.h"
#include "codec/image_digest.h"
#include "codec/parser_base.h"
#include "codec/pixel_format.h"
#include "codec/start_code.h"
#include "codec/video_decoder.h"
#include "codec/video_decoder_avs.h"
#include "foundation/codec_id.h"
#include "foundation/md5.h"
#include "source/splitter_base.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <sys/stat.h>

namespace {

struct DecodeOptions {
    bool md5 = false;
    bool audio = false;
    std::string y4m;
    int64_t limit = -1;
};

// Writes pictures as YUV4MPEG2 (4:2:0); the header comes with the first one.
class Y4mWriter {
public:
    ~Y4mWriter()
    {
        if (file_)
            std::fclose(file_);
    }
    bool Open(const std::string& path)
    {
        file_ = std::fopen(path.c_str(), "wb");
        return file_ != nullptr;
    }
    bool Write(const VQImage& i420, int32_t rateNumerator, int32_t rateDenominator)
    {
        if (!file_)
            return true;
        if (!headerWritten_) {
            if (rateNumerator <= 0 || rateDenominator <= 0) {
                rateNumerator = 25;
                rateDenominator = 1;
            }
            std::fprintf(file_, "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg\n", i420.width,
                         i420.height, rateNumerator, rateDenominator);
            headerWritten_ = true;
        }
        bool ok = std::fputs("FRAME\n", file_) >= 0;
        ForEachI420Row(i420, [&](const uint8_t* bytes, int32_t count) {
            ok = ok && std::fwrite(bytes, 1, static_cast<size_t>(count), file_) ==
                           static_cast<size_t>(count);
        });
        return ok;
    }
    bool Close()
    {
        const bool ok = !file_ || std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

private:
    FILE* file_ = nullptr;
    bool headerWritten_ = false;
};

class VideoRun {
public:
    VideoRun(const DecodeOptions& options, Y4mWriter* y4m) : options_(options), y4m_(y4m) {}
    ~VideoRun()
    {
        VQPlayerVideoDecoderDestroy(decoder_);
        ReleaseImage(&scratch_);
    }

    // A new stream description (at start or on a key frame that changes the
    // video) recreates the decoder.
    void Describe(const VQMediaFormat& format)
    {
        if (current_.video.codec != 0 && !(CompareFormat(&current_, format) & 1))
            return;
        CopyFormat(&current_, format);
        VQPlayerVideoDecoderDestroy(decoder_);
        decoder_ = VQPlayerVideoDecoderCreate(current_);
    }
    bool HasDecoder() const { return decoder_ != nullptr; }
    bool Done() const { return options_.limit >= 0 && pictures_ >= options_.limit; }

    bool Decode(const VQPacket& packet)
    {
        if (!decoder_ || Done())
            return true;
        if (!(*decoder_)->Decode(&packet))
            return true;
        VQImage picture;
        return !(*decoder_)->GetPicture(&picture) || Emit(picture);
    }
    bool Drain()
    {
        VQImage picture;
        while (decoder_ && !Done() && (*decoder_)->DrainPicture(&picture)) {
            if (!Emit(picture))
                return false;
        }
        return true;
    }
    int64_t pictures() const { return pictures_; }

private:
    bool Emit(const VQImage& picture)
    {
        const VQImage* i420 = ImageAsI420(picture, &scratch_);
        if (!i420)
            return true;
        ++pictures_;
        if (options_.md5)
            std::printf("%" PRId64 " %d %d %s\n", picture.timestamp, picture.width,
                        picture.height, ImageMd5I420(*i420).c_str());
        return y4m_->Write(*i420, current_.video.rateNumerator, current_.video.rateDenominator);
    }

    const DecodeOptions& options_;
    Y4mWriter* y4m_;
    VQMediaFormat current_;
    VQVideoDecoderHandle* decoder_ = nullptr;
    VQImage scratch_;
    int64_t pictures_ = 0;
};

class AudioRun {
public:
    explicit AudioRun(const DecodeOptions& options) : options_(options) {}
    ~AudioRun() { VQPlayerAudioDecoderDestroy(decoder_); }

    void Describe(const VQMediaFormat& format)
    {
        if (current_.audio.codec != 0 && !(CompareFormat(&current_, format) & 2))
            return;
        CopyFormat(&current_, format);
        VQPlayerAudioDecoderDestroy(decoder_);
        decoder_ = VQPlayerAudioDecoderCreate(current_);
    }
    bool HasDecoder() const { return decoder_ != nullptr; }
    bool Done() const { return options_.limit >= 0 && blocks_ >= options_.limit; }

    void Decode(const VQPacket& packet)
    {
        if (!decoder_ || Done() || !(*decoder_)->Decode(&packet))
            return;
        VQAudioSamples samples;
        if (!(*decoder_)->GetSamples(&samples) || samples.size <= 0 || !samples.data)
            return;
        ++blocks_;
        bytes_ += samples.size;
        all_.Update(samples.data, static_cast<size_t>(samples.size));
        if (options_.md5)
            std::printf("%" PRId64 " %d %s\n", packet.timestamp, samples.size,
                        VQMd5Hex(samples.data, static_cast<size_t>(samples.size)).c_str());
    }
    void Summary()
    {
        uint8_t digest[16];
        all_.Final(digest);
        std::printf("audio_bytes: %" PRId64 "\naudio_md5: %s\n", bytes_, VQMd5ToHex(digest).c_str());
    }

private:
    const DecodeOptions& options_;
    VQMediaFormat current_;
    VQAudioDecoderHandle* decoder_ = nullptr;
    VQMd5 all_;
    int64_t blocks_ = 0;
    int64_t bytes_ = 0;
};

constexpr int32_t kAvsSequenceHeader = 0x1B0;
constexpr int32_t kProbeBytes = 64 * 1024;
constexpr size_t kRawChunk = 64 * 1024;

// True when the file's first start code is an AVS sequence header: a raw AVS
// elementary stream, whatever its name.
bool isRawAvsStream(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> head(kProbeBytes);
    const size_t got = std::fread(head.data(), 1, head.size(), f);
    std::fclose(f);
    int32_t offset = 0;
    return FindStartCode(static_cast<int32_t>(got), head.data(), &offset) == kAvsSequenceHeader;
}

// A raw AVS stream: the AVS parser cuts access units (numbered in display
// order by its order queue), the engine's decoder decodes them, and the end of
// the input flushes the parser and drains the decoder.
int decodeRawAvs(const std::string& path, const DecodeOptions& options, Y4mWriter* y4m)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return VQToolError(path, "cannot be opened");
    std::unique_ptr<VQPlayerParserBase> parser(VQPlayerParserCreate(kVQCodecAVS));
    if (!parser || !VQParserAttachOrderQueue(parser.get())) {
        std::fclose(f);
        return VQToolError(path, "out of memory");
    }
    VQMediaFormat format;
    format.flags |= kVQFormatHasVideo;
    format.video.codec = kVQCodecAVS;
    VideoRun video(options, y4m);
    video.Describe(format);
    if (!video.HasDecoder()) {
        std::fclose(f);
        return VQToolError(path, "no video decoder for the stream");
    }
    std::vector<uint8_t> chunk(kRawChunk);
    bool ok = true, end = false;
    while (ok && !end && !video.Done()) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got > 0 && !parser->PutData(chunk.data(), static_cast<int32_t>(got)))
            break;
        if (got < chunk.size()) {
            parser->Flush();
            end = true;
        }
        VQPacket packet;
        while (ok && !video.Done() && GetOrderedFrame(parser.get(), &packet)) {
            const VQVideoFormat* info = parser->GetVideoInfo();
            const int32_t spacing = info && info->frameDuration > 0 ? info->frameDuration : 40;
            packet.timestamp = static_cast<int64_t>(packet.index) * spacing;
            ok = video.Decode(packet);
            parser->DiscardConsumed();
            packet = VQPacket{};
        }
    }
    std::fclose(f);
    ok = ok && video.Drain();
    if (!y4m->Close() || !ok)
        return VQToolError(options.y4m, "writing failed");
    if (!options.md5)
        std::printf("pictures: %" PRId64 "\n", video.pictures());
    return 0;
}

int decodeFile(const std::string& path, const DecodeOptions& options)
{
    if (!options.audio && isRawAvsStream(path)) {
        Y4mWriter y4m;
        if (!options.y4m.empty() && !y4m.Open(options.y4m))
            return VQToolError(options.y4m, "cannot be written");
        return decodeRawAvs(path, options, &y4m);
    }
    std::unique_ptr<VQPlayerSplitterBase> splitter = VQPlayerSplitterCreateByFileName(path.c_str());
    if (!splitter)
        return VQToolError(path, "cannot be opened");
    Y4mWriter y4m;
    if (!options.y4m.empty() && !y4m.Open(options.y4m))
        return VQToolError(options.y4m, "cannot be written");
    VideoRun video(options, &y4m);
    AudioRun audio(options);
    if (options.audio) {
        audio.Describe(splitter->mediaFormat);
        if (!audio.HasDecoder())
            return VQToolError(path, "no audio decoder for the stream");
    } else {
        video.Describe(splitter->mediaFormat);
        if (!video.HasDecoder())
            return VQToolError(path, "no video decoder for the stream");
    }
    bool ok = true;
    for (;;) {
        VQFrame frame;
        VQFramePrepare(&frame);
        const int32_t result = splitter->ReadNextFrame(&frame);
        if (result == E_VQ_END)
            break;
        if (result < 0) {
            std::fprintf(stderr, "vqtool: %s: read error, decoding stops\n", path.c_str());
            break;
        }
        const int32_t type = frame.packet.type;
        if (options.audio) {
            if (frame.format && VQIsKeyFrameType(type))
                audio.Describe(*frame.format);
            if (type == kVQFrameAudio)
                audio.Decode(frame.packet);
            if (audio.Done())
                break;
        } else {
            if (frame.format && VQIsKeyFrameType(type))
                video.Describe(*frame.format);
            if (VQIsVideoFrameType(type) || type == kVQFrameKeyAlt)
                ok = video.Decode(frame.packet);
            if (!ok || video.Done())
                break;
        }
    }
    if (options.audio) {
        audio.Summary();
        return 0;
    }
    ok = ok && video.Drain();
    if (!y4m.Close() || !ok)
        return VQToolError(options.y4m, "writing failed");
    if (!options.md5)
        std::printf("pictures: %" PRId64 "\n", video.pictures());
    return 0;
}

int runDecode(const std::vector<std::string>& arguments)
{
    std::vector<std::string> args = arguments;
    DecodeOptions options;
    bool usage = false;
    std::string limit;
    options.md5 = VQToolTakeFlag(args, "--md5");
    options.audio = VQToolTakeFlag(args, "--audio");
    VQToolTakeValue(args, "--y4m", &options.y4m, &usage);
    if (VQToolTakeValue(args, "--limit", &limit, &usage)) {
        char* end = nullptr;
        options.limit = std::strtoll(limit.c_str(), &end, 10);
        usage = usage || *end != '\0' || options.limit < 0;
    }
    std::string skip;
    if (VQToolTakeValue(args, "--loop-filter-skip", &skip, &usage)) {
        char* end = nullptr;
        const long value = std::strtol(skip.c_str(), &end, 10);
        usage = usage || *end != '\0' || value < 0 || value > 3;
        if (!usage)
            VQSetAvsLoopFilterSkip(static_cast<int32_t>(value));
    }
    if (usage || args.size() != 1 || args[0].empty() || args[0][0] == '-')
        return VQToolError("decode",
                           "usage: vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio] "
                           "[--loop-filter-skip N]",
                           kVqToolUsage);
    struct stat st {};
    if (!options.y4m.empty() && !VQToolOptions().force && stat(options.y4m.c_str(), &st) == 0)
        return VQToolError(options.y4m, "exists (use --force)");
    LoadCodecLibraries();
    return decodeFile(args[0], options);
}

const VQToolCommand command(
    "decode", "decode a file's video or sound through the engine's decoders",
    "usage: vqtool decode FILE [--md5] [--y4m OUT] [--limit N] [--audio]\n"
    "                    [--loop-filter-skip N] [--force]\n\n"
    "Decodes the video stream through the engine's decoders and drains them.\n"
    "  --md5       one line per picture: timestamp width height md5 (of the\n"
    "              picture packed as planar 4:2:0)\n"
    "  --y4m OUT   writes the pictures as YUV4MPEG2\n"
    "  --limit N   stops after N pictures (or N sound blocks)\n"
    "  --audio     decodes the sound instead: with --md5 one line per block\n"
    "              (timestamp bytes md5), then audio_bytes and audio_md5\n"
    "  --loop-filter-skip N  AVS loop filter: 0 every picture (default), 1 not\n"
    "              on B pictures, 2 on I pictures only, 3 never\n",
    runDecode);

} // namespace
