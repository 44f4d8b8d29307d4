// The transport-stream and AVS converters. Both number frames through the
// order queue and stamp them at a fixed 25 frames per second (presentation
// order number x 40 ms), whatever the stream's own timestamps say.
#include "source/vqg_convert.h"

#include "codec/parser_avs.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "source/demuxer_ts.h"
#include "source/input_file.h"
#include "source/transport_stream_probe.h"
#include "source/vqg_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int64_t kFrameSpacingMs = 40;
constexpr int32_t kDeclaredRate = 25;
// The AVS converter leaves out packets of this size and more.
constexpr int32_t kMaxAvsPacketBytes = 0x200000;
// Input is read in blocks of whole transport packets (and AVS in the same
// block size); the demuxer still takes one packet at a time.
constexpr int32_t kReadBlock = kVQTSPacketSize * 348;
// Bytes put into the transport-stream demuxer before its frames are taken.
constexpr int32_t kPutBytes = 16 * kVQTSPacketSize;

class ConvertInput {
public:
    ~ConvertInput()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // kVqgConvertOk, or why the input cannot be read: only files read by
    // position are converted, and opening never waits for a FIFO's writer.
    int32_t Open(const char* path)
    {
        VQFileKind kind = VQFileKind::Missing;
        fd_ = VQOpenInputFile(path, &kind);
        if (fd_ < 0)
            return kVqgConvertInputFailed;
        if (!VQFileKindIsSeekable(kind))
            return kVqgConvertInputFailed;
        struct stat info {};
        if (::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = info.st_size;
        return kVqgConvertOk;
    }
    // The input's size in bytes, 0 when it is not a regular file.
    int64_t Size() const { return size_; }
    // Bytes read, 0 at the end, -1 on an error.
    int32_t Read(uint8_t* into, int32_t size)
    {
        for (;;) {
            const ssize_t n = ::read(fd_, into, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            return static_cast<int32_t>(n);
        }
    }

private:
    int fd_ = -1;
    int64_t size_ = 0;
};

// A stream part with its config's storage mode.
void copyVideoFormat(VQVideoFormat* to, const VQVideoFormat& from)
{
    CopyVideoPart(to, from);
    to->configFlags = from.configFlags;
}

void copyAudioFormat(VQAudioFormat* to, const VQAudioFormat& from)
{
    CopyAudioPart(to, from);
    to->configFlags = from.configFlags;
}

// One conversion: the writer, the output and the counts.
class Conversion {
public:
    Conversion(VQGConvertResult* result, const VQGConvertProgress* progress, int64_t noFrameLimit)
        : result_(result), progress_(progress), noFrameLimit_(noFrameLimit)
    {
        writer_.templatePacket.flags = 1;
        writer_.templatePacket.type = 8;
    }

    int32_t Open(const char* path, bool overwrite)
    {
        if (!path)
            return fail(kVqgConvertInputFailed);
        const int32_t error = input_.Open(path);
        if (error != kVqgConvertOk)
            return fail(error);
        // Written under a temporary name: an existing output is replaced only
        // by a complete new one.
        const int32_t opened = output_.Open(std::string(path) + VQGConvertSuffix(), overwrite);
        if (opened == kVQOutputExists)
            return fail(kVqgConvertOutputExists);
        if (opened != kVQOutputOk)
            return fail(kVqgConvertOutputFailed);
        return 1;
    }

    // Reads from the input, counting the bytes towards the no-frame limit.
    int32_t Read(uint8_t* into, int32_t size)
    {
        const int32_t n = input_.Read(into, size);
        if (n > 0)
            bytesWithoutFrame_ += n;
        return n;
    }
    // The source handed out a frame.
    void FrameFound() { bytesWithoutFrame_ = 0; }
    // True, with the reason recorded, when nothing has been converted and
    // more than the limit was read since the start (or the last frame):
    // the input holds no stream, however long it goes on.
    bool GiveUp()
    {
        if (result_->packets > 0 || bytesWithoutFrame_ <= noFrameLimit_)
            return false;
        fail(kVqgConvertNoFrameFound);
        return true;
    }

    // Counts a block of n input bytes and reports the progress; false when
    // the conversion was cancelled.
    bool ReportRead(int32_t n)
    {
        read_ += n;
        if (!progress_ || !progress_->report || progress_->report(progress_->user, read_, input_.Size()))
            return true;
        fail(kVqgConvertCancelled);
        return false;
    }

    // Takes the stream description from the source while none is taken;
    // false while there is no video description yet.
    bool TakeDescription(const VQVideoFormat* video, const VQAudioFormat* audio)
    {
        if (videoTaken_)
            return true;
        VQMediaFormat& format = writer_.templatePacket.mediaFormat;
        if (video) {
            copyVideoFormat(&format.video, *video);
            format.video.rateMode = 2;
            format.video.rateNumerator = kDeclaredRate;
            format.video.rateDenominator = 1;
            format.video.frameDuration = VQFrameDurationFromRate(kDeclaredRate, 1);
            format.flags |= kVQFormatHasVideo;
            videoTaken_ = true;
        }
        if (audio) {
            copyAudioFormat(&format.audio, *audio);
            format.flags |= kVQFormatHasAudio;
        }
        return videoTaken_;
    }

    // A new stream description began (the program or the picture size
    // changed): it is taken anew, and frames are left out until the next key
    // frame, whose packet carries it.
    void BeginNewStream()
    {
        videoTaken_ = false;
        keyNeeded_ = true;
        writer_.templatePacket.mediaFormat.flags = 0;
    }

    // Puts the frame through the writer and writes the packet it built;
    // false when writing failed. maxBytes > 0 leaves out packets of that size
    // and more; requireKeyFirst leaves out packets until one of a key frame
    // has been written.
    bool Put(const VQPacket& frame, int32_t maxBytes, bool requireKeyFirst)
    {
        if (keyNeeded_) {
            if (!VQIsKeyFrameType(frame.type))
                return true;
            keyNeeded_ = false;
        }
        const int64_t timestamp = static_cast<int64_t>(frame.index) * kFrameSpacingMs;
        if (!VQGWriterPut(&writer_, frame.payload.data, frame.payload.len, frame.type, timestamp))
            return true;
        const VQBuffer& bytes =
            frame.type == kVQFrameAudio ? writer_.audioPacket.bytes : writer_.videoPacket.bytes;
        if (bytes.len <= 0)
            return true;
        if (maxBytes > 0 && bytes.len >= maxBytes)
            return true;
        if (requireKeyFirst && result_->packets == 0 && !VQIsKeyFrameType(frame.type))
            return true;
        if (!output_.Write(bytes.data, static_cast<size_t>(bytes.len))) {
            fail(kVqgConvertWriteFailed);
            return false;
        }
        ++result_->packets;
        result_->bytes += bytes.len;
        return true;
    }

    int32_t Finish()
    {
        if (result_->error != kVqgConvertOk)
            return 0;
        if (result_->packets == 0)
            return fail(kVqgConvertNothing);
        const int32_t committed = output_.Commit();
        if (committed != kVQOutputOk)
            return fail(committed == kVQOutputExists ? kVqgConvertOutputExists : kVqgConvertWriteFailed);
        return 1;
    }

    int32_t fail(int32_t error)
    {
        if (result_->error == kVqgConvertOk)
            result_->error = error;
        return 0;
    }

private:
    VQGConvertResult* result_;
    const VQGConvertProgress* progress_;
    int64_t read_ = 0;
    int64_t noFrameLimit_;
    int64_t bytesWithoutFrame_ = 0;
    ConvertInput input_;
    VQOutputFile output_; // abandoned unless the conversion completes
    VQGWriter writer_;
    bool videoTaken_ = false;
    bool keyNeeded_ = false;
};

bool takeTsFrames(VQPlayerDemuxerTS& demuxer, Conversion& conversion)
{
    VQPacket frame;
    while (demuxer.GetFrame(&frame)) {
        conversion.FrameFound();
        if (demuxer.frameBeginsNewStream)
            conversion.BeginNewStream();
        if (!conversion.TakeDescription(demuxer.GetVideoInfo(), demuxer.GetAudioInfo()))
            continue;
        if (!conversion.Put(frame, 0, false))
            return false;
    }
    return true;
}

bool takeAvsFrames(VQPlayerParserAVS& parser, Conversion& conversion)
{
    VQPacket frame;
    while (GetOrderedFrame(&parser, &frame)) {
        conversion.FrameFound();
        conversion.TakeDescription(parser.GetVideoInfo(), parser.GetAudioInfo());
        if (!conversion.Put(frame, kMaxAvsPacketBytes, true))
            return false;
    }
    return true;
}

int32_t convertTs(Conversion& conversion)
{
    std::unique_ptr<VQPlayerDemuxerTS> demuxer(new (std::nothrow) VQPlayerDemuxerTS());
    std::vector<uint8_t> block;
    try {
        block.resize(kReadBlock);
    } catch (...) {
        return conversion.fail(kVqgConvertInputFailed);
    }
    if (!demuxer)
        return conversion.fail(kVqgConvertInputFailed);

    for (;;) {
        const int32_t n = conversion.Read(block.data(), kReadBlock);
        if (n < 0)
            return conversion.fail(kVqgConvertInputFailed);
        if (n == 0)
            break;
        if (!conversion.ReportRead(n))
            return 0;
        // The demuxer finds the packet size and grid, and skips bytes that
        // lost their place (missing or added) up to the next grid.
        for (int32_t at = 0; at < n; at += kPutBytes) {
            demuxer->PutStream(block.data() + at, std::min(kPutBytes, n - at));
            if (!takeTsFrames(*demuxer, conversion))
                return 0;
        }
        if (conversion.GiveUp())
            return 0;
    }
    demuxer->Flush();
    if (!takeTsFrames(*demuxer, conversion))
        return 0;
    return conversion.Finish();
}

int32_t convertAvs(Conversion& conversion)
{
    std::unique_ptr<VQPlayerParserAVS> parser(new (std::nothrow) VQPlayerParserAVS());
    if (!parser || !parser->videoInfo || !VQParserAttachOrderQueue(parser.get()))
        return conversion.fail(kVqgConvertInputFailed);
    std::vector<uint8_t> block;
    try {
        block.resize(kReadBlock);
    } catch (...) {
        return conversion.fail(kVqgConvertInputFailed);
    }
    for (;;) {
        const int32_t n = conversion.Read(block.data(), kReadBlock);
        if (n < 0)
            return conversion.fail(kVqgConvertInputFailed);
        if (n == 0)
            break;
        if (!conversion.ReportRead(n))
            return 0;
        parser->PutData(block.data(), n);
        if (!takeAvsFrames(*parser, conversion) || conversion.GiveUp())
            return 0;
    }
    parser->Flush();
    if (!takeAvsFrames(*parser, conversion))
        return 0;
    return conversion.Finish();
}

int32_t convert(const char* path, int32_t overwrite, VQGConvertResult* result,
                const VQGConvertProgress* progress, bool ts, int64_t noFrameLimit)
{
    VQGConvertResult local;
    VQGConvertResult* out = result ? result : &local;
    *out = VQGConvertResult{};
    std::unique_ptr<Conversion> conversion(new (std::nothrow) Conversion(out, progress, noFrameLimit));
    if (!conversion) {
        out->error = kVqgConvertInputFailed;
        return 0;
    }
    int32_t ok = conversion->Open(path, overwrite != 0);
    if (ok)
        ok = ts ? convertTs(*conversion) : convertAvs(*conversion);
    LogInfo("VQGConvert%s %s packets = %d bytes = %lld result = %d", ts ? "TS" : "AVS",
            path ? path : "", out->packets, static_cast<long long>(out->bytes), out->error);
    return ok;
}

} // namespace

const char* VQGConvertSuffix()
{
    return ".vqg";
}

const char* VQGConvertErrorText(int32_t error)
{
    switch (error) {
    case kVqgConvertOk:
        return "done";
    case kVqgConvertInputFailed:
        return "cannot read the input";
    case kVqgConvertOutputExists:
        return "the output file exists";
    case kVqgConvertOutputFailed:
        return "cannot create the output file";
    case kVqgConvertWriteFailed:
        return "writing the output failed";
    case kVqgConvertNothing:
        return "no frame could be converted";
    case kVqgConvertNoFrameFound:
        static_assert(kVQNoFrameLimit == int64_t{64} << 20, "the text names the limit");
        return "no frame found in the first 64 MiB";
    case kVqgConvertCancelled:
        return "cancelled";
    default:
        return "unknown error";
    }
}

int32_t VQGConvertTS(const char* path, int32_t overwrite, VQGConvertResult* result,
                     const VQGConvertProgress* progress, int64_t noFrameLimit)
{
    return convert(path, overwrite, result, progress, true, noFrameLimit);
}

int32_t VQGConvertAVS(const char* path, int32_t overwrite, VQGConvertResult* result,
                      const VQGConvertProgress* progress, int64_t noFrameLimit)
{
    return convert(path, overwrite, result, progress, false, noFrameLimit);
}

int32_t VQGConvertFile(const char* path, int32_t overwrite, VQGConvertResult* result,
                       const VQGConvertProgress* progress, int64_t noFrameLimit)
{
    if (path && IsTransportStreamFile(path))
        return VQGConvertTS(path, overwrite, result, progress, noFrameLimit);
    return VQGConvertAVS(path, overwrite, result, progress, noFrameLimit);
}
