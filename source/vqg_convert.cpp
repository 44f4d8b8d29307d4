// The transport-stream and AVS converters. Both number frames through the
// order queue and stamp them at a fixed 25 frames per second (presentation
// order number x 40 ms), whatever the stream's own timestamps say.
#include "source/vqg_convert.h"

#include "codec/parser_avs.h"
#include "foundation/log.h"
#include "source/demuxer_ts.h"
#include "source/transport_stream_probe.h"
#include "source/vqg_writer.h"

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

// The output file: created exclusively unless overwriting was asked for, and
// removed again unless the conversion succeeded.
class ConvertOutput {
public:
    ~ConvertOutput()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!keep_ && !path_.empty())
            ::unlink(path_.c_str());
    }

    int32_t Create(const std::string& path, bool overwrite)
    {
        const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
        fd_ = ::open(path.c_str(), flags, 0644);
        if (fd_ < 0)
            return errno == EEXIST ? kVqgConvertOutputExists : kVqgConvertOutputFailed;
        path_ = path;
        return kVqgConvertOk;
    }

    bool Write(const uint8_t* bytes, int32_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd_, bytes, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes += n;
            size -= static_cast<int32_t>(n);
        }
        return true;
    }

    bool Close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

    void Keep() { keep_ = true; }

private:
    int fd_ = -1;
    std::string path_;
    bool keep_ = false;
};

class ConvertInput {
public:
    ~ConvertInput()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Open(const char* path)
    {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = info.st_size;
        return fd_ >= 0;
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
    Conversion(VQGConvertResult* result, const VQGConvertProgress* progress)
        : result_(result), progress_(progress)
    {
        writer_.templatePacket.flags = 1;
        writer_.templatePacket.type = 8;
    }

    int32_t Open(const char* path, bool overwrite)
    {
        if (!path || !input_.Open(path))
            return fail(kVqgConvertInputFailed);
        const int32_t error = output_.Create(std::string(path) + VQGConvertSuffix(), overwrite);
        if (error != kVqgConvertOk)
            return fail(error);
        return 1;
    }

    ConvertInput& input() { return input_; }

    // Counts a block of n input bytes and reports the progress; false when
    // the conversion was cancelled.
    bool Read(int32_t n)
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

    // Puts the frame through the writer and writes the packet it built;
    // false when writing failed. maxBytes > 0 leaves out packets of that size
    // and more; requireKeyFirst leaves out packets until one of a key frame
    // has been written.
    bool Put(const VQPacket& frame, int32_t maxBytes, bool requireKeyFirst)
    {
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
        if (!output_.Write(bytes.data, bytes.len)) {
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
        if (!output_.Close())
            return fail(kVqgConvertWriteFailed);
        if (result_->packets == 0)
            return fail(kVqgConvertNothing);
        output_.Keep();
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
    ConvertInput input_;
    ConvertOutput output_;
    VQGWriter writer_;
    bool videoTaken_ = false;
};

// The next offset from at where a transport packet seems to begin: a sync
// byte with another one a packet further on, or one too close to the end to
// tell.
int32_t nextSync(const uint8_t* bytes, int32_t at, int32_t size)
{
    for (int32_t p = at; p < size; ++p) {
        if (bytes[p] == kVQTSSyncByte &&
            (p + kVQTSPacketSize >= size || bytes[p + kVQTSPacketSize] == kVQTSSyncByte))
            return p;
    }
    return size;
}

bool takeTsFrames(VQPlayerDemuxerTS& demuxer, Conversion& conversion)
{
    VQPacket frame;
    while (demuxer.GetFrame(&frame)) {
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
        block.resize(kReadBlock + kVQTSPacketSize);
    } catch (...) {
        return conversion.fail(kVqgConvertInputFailed);
    }
    if (!demuxer)
        return conversion.fail(kVqgConvertInputFailed);

    int32_t held = 0; // bytes of a packet carried over from the last read
    for (;;) {
        const int32_t n = conversion.input().Read(block.data() + held, kReadBlock);
        if (n < 0)
            return conversion.fail(kVqgConvertInputFailed);
        if (n == 0)
            break;
        if (!conversion.Read(n))
            return 0;
        const int32_t size = held + n;
        int32_t at = 0;
        while (size - at >= kVQTSPacketSize) {
            // A packet that lost its place (bytes missing or added) is
            // skipped up to the next sync byte instead of being refused.
            if (block[static_cast<size_t>(at)] != kVQTSSyncByte) {
                at = nextSync(block.data(), at + 1, size);
                continue;
            }
            demuxer->PutData(block.data() + at, kVQTSPacketSize);
            if (!takeTsFrames(*demuxer, conversion))
                return 0;
            at += kVQTSPacketSize;
        }
        held = size - at;
        if (held > 0)
            std::memmove(block.data(), block.data() + at, static_cast<size_t>(held));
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
        const int32_t n = conversion.input().Read(block.data(), kReadBlock);
        if (n < 0)
            return conversion.fail(kVqgConvertInputFailed);
        if (n == 0)
            break;
        if (!conversion.Read(n))
            return 0;
        parser->PutData(block.data(), n);
        if (!takeAvsFrames(*parser, conversion))
            return 0;
    }
    parser->Flush();
    if (!takeAvsFrames(*parser, conversion))
        return 0;
    return conversion.Finish();
}

int32_t convert(const char* path, int32_t overwrite, VQGConvertResult* result,
                const VQGConvertProgress* progress, bool ts)
{
    VQGConvertResult local;
    VQGConvertResult* out = result ? result : &local;
    *out = VQGConvertResult{};
    std::unique_ptr<Conversion> conversion(new (std::nothrow) Conversion(out, progress));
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
    case kVqgConvertCancelled:
        return "cancelled";
    default:
        return "unknown error";
    }
}

int32_t VQGConvertTS(const char* path, int32_t overwrite, VQGConvertResult* result,
                     const VQGConvertProgress* progress)
{
    return convert(path, overwrite, result, progress, true);
}

int32_t VQGConvertAVS(const char* path, int32_t overwrite, VQGConvertResult* result,
                      const VQGConvertProgress* progress)
{
    return convert(path, overwrite, result, progress, false);
}

int32_t VQGConvertFile(const char* path, int32_t overwrite, VQGConvertResult* result,
                       const VQGConvertProgress* progress)
{
    if (path && IsTransportStreamFile(path))
        return VQGConvertTS(path, overwrite, result, progress);
    return VQGConvertAVS(path, overwrite, result, progress);
}
