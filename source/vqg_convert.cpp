// The transport-stream and AVS converters. Transport-stream frames keep the
// time of their PTS, relative to the first one written, and the program's
// sound goes with the pictures; a raw AVS stream has no times of its own and
// is stamped at 25 frames per second (presentation-order number x 40 ms).
#include "source/vqg_convert.h"

#include "codec/declared_frame_rate.h"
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
#include <numeric>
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
        writer_.describeFirstAudio = 1;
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
    // false while there is no video description yet. The video part declares
    // the frame rate given.
    bool TakeDescription(const VQVideoFormat* video, const VQAudioFormat* audio,
                         int32_t rateNumerator = kDeclaredRate, int32_t rateDenominator = 1)
    {
        if (videoTaken_)
            return true;
        VQMediaFormat& format = writer_.templatePacket.mediaFormat;
        if (video) {
            copyVideoFormat(&format.video, *video);
            format.video.rateMode = 2;
            format.video.rateNumerator = rateNumerator;
            format.video.rateDenominator = rateDenominator;
            format.video.frameDuration = VQFrameDurationFromRate(rateNumerator, rateDenominator);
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

    // A stream of sound alone: its description is taken, and its frames are
    // written from the first.
    void TakeAudioOnly(const VQAudioFormat& audio)
    {
        VQMediaFormat& format = writer_.templatePacket.mediaFormat;
        copyAudioFormat(&format.audio, audio);
        format.flags = kVQFormatHasAudio;
        videoTaken_ = true;
    }

    // Puts the frame through the writer and writes the packet it built;
    // false when writing failed. maxBytes > 0 leaves out packets of that size
    // and more; requireKeyFirst leaves out packets until one of a key frame
    // has been written. timestamp < 0: the presentation-order number x 40 ms.
    bool Put(const VQPacket& frame, int32_t maxBytes, bool requireKeyFirst, int64_t timestamp = -1)
    {
        if (keyNeeded_ && frame.type != kVQFrameAudio) {
            if (!VQIsKeyFrameType(frame.type))
                return true;
            keyNeeded_ = false;
        }
        if (timestamp < 0)
            timestamp = static_cast<int64_t>(frame.index) * kFrameSpacingMs;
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

// Common frame rates, to which a rate measured from millisecond times is
// moved when it lies within half a percent.
struct FrameRate {
    int32_t numerator;
    int32_t denominator;
};
constexpr FrameRate kCommonRates[] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1},
                                      {50, 1},       {60000, 1001}, {60, 1}, {15, 1}, {12, 1},
                                      {10, 1},       {5, 1},        {48, 1}, {120, 1}};
// Video frames whose times measure the frame rate before anything is written.
constexpr size_t kRateFrames = 12;
// What the converter holds before writing, at most, while it measures.
constexpr size_t kMaxHeldBytes = 16 << 20;

// A video frame's time with its presentation-order number.
struct TimedFrame {
    int64_t time;
    int32_t index;
};

// The frame rate of the frames' times: the frames counted by their
// presentation-order numbers over the time they span, moved to a common
// rate close to it.
FrameRate measureRate(std::vector<TimedFrame> frames)
{
    if (frames.size() < 2)
        return {kDeclaredRate, 1};
    std::sort(frames.begin(), frames.end(), [](const TimedFrame& a, const TimedFrame& b) { return a.time < b.time; });
    const int64_t span = frames.back().time - frames.front().time;
    const int64_t count = static_cast<int64_t>(frames.back().index) - frames.front().index;
    if (span <= 0 || count <= 0)
        return {kDeclaredRate, 1};
    const double rate = static_cast<double>(count) * 1000.0 / static_cast<double>(span);
    for (const FrameRate& common : kCommonRates) {
        const double value = static_cast<double>(common.numerator) / common.denominator;
        if (rate > value * 0.995 && rate < value * 1.005)
            return common;
    }
    // frames x 1000 / span, reduced to u(15) terms.
    int64_t numerator = count * 1000;
    int64_t denominator = span;
    const int64_t common = std::gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    while (numerator > 32767 || denominator > 32767) {
        numerator = (numerator + 1) / 2;
        denominator = (denominator + 1) / 2;
    }
    return {static_cast<int32_t>(std::max<int64_t>(1, numerator)), static_cast<int32_t>(std::max<int64_t>(1, denominator))};
}

// The transport stream's frames into the conversion: times from the PTS
// relative to the first frame written, frames without one placed by their
// presentation-order number at the frame rate. Until the frame rate is
// known (from the first key frame's headers, else measured from the first
// frames' times) the frames are held; then the first key frame goes first
// and the sound that came before it follows.
class TsFrames {
public:
    TsFrames(VQPlayerDemuxerTS& demuxer, Conversion& conversion) : demuxer_(demuxer), conversion_(conversion) {}

    bool Take(const VQPacket& frame)
    {
        if (demuxer_.frameBeginsNewStream) {
            if (!started_ && !held_.empty() && !start())
                return false;
            conversion_.BeginNewStream();
            described_ = false;
            reanchor_ = started_;
        }
        if (!started_)
            return hold(frame) && (!ready() || start());
        if (!described_ && frame.type != kVQFrameAudio) {
            if (!conversion_.TakeDescription(demuxer_.GetVideoInfo(), demuxer_.GetAudioInfo(),
                                             rate_.numerator, rate_.denominator))
                return true;
            described_ = true;
        }
        return conversion_.Put(frame, 0, false, timeOf(frame.type, demuxer_.framePts, frame.index));
    }

    // At the end of the input: what is still held is written.
    bool Finish() { return started_ || held_.empty() || start(); }

private:
    struct Held {
        std::vector<uint8_t> bytes;
        int32_t type;
        int64_t pts;
        int32_t index;
    };

    bool hold(const VQPacket& frame)
    {
        // The held frames are written with the description of their own
        // stream, which the demuxer may have left for the next one by then.
        const VQVideoFormat* video = demuxer_.GetVideoInfo();
        if (video && !heldVideoKnown_ && VQIsKeyFrameType(frame.type)) {
            copyVideoFormat(&heldVideo_, *video);
            heldVideoKnown_ = true;
        }
        try {
            held_.push_back({std::vector<uint8_t>(frame.payload.data, frame.payload.data + frame.payload.len),
                             frame.type, demuxer_.framePts, frame.index});
        } catch (...) {
            return conversion_.fail(kVqgConvertInputFailed) != 0;
        }
        heldBytes_ += static_cast<size_t>(frame.payload.len);
        if (frame.type != kVQFrameAudio && demuxer_.framePts >= 0)
            videoTimes_.push_back({demuxer_.framePts, frame.index});
        return true;
    }

    bool audioOnly() const { return demuxer_.videoPid < 0 && demuxer_.GetAudioInfo(); }

    // Whether the frames held can be written: the sound alone is described,
    // or the video is and its rate measured, or the limit of what is held
    // is reached (without a video description nothing is written then).
    bool ready() const
    {
        if (audioOnly() || heldBytes_ >= kMaxHeldBytes)
            return true;
        return demuxer_.GetVideoInfo() && videoTimes_.size() >= kRateFrames;
    }

    // Writes what is held: the first key frame, the sound before it, then
    // the rest in order; frames before the key frame are left out.
    bool start()
    {
        started_ = true;
        size_t key = held_.size();
        if (audioOnly()) {
            conversion_.TakeAudioOnly(*demuxer_.GetAudioInfo());
            described_ = true;
        } else {
            for (size_t i = 0; i < held_.size() && key == held_.size(); ++i) {
                if (VQIsKeyFrameType(held_[i].type))
                    key = i;
            }
        }
        // The rate the key frame's headers declare, else the one its times
        // show.
        VQFrameRate declared;
        const VQVideoFormat* video = heldVideoKnown_ ? &heldVideo_ : demuxer_.GetVideoInfo();
        if (key < held_.size() && video &&
            VQDeclaredFrameRate(video->codec, held_[key].bytes.data(), static_cast<int32_t>(held_[key].bytes.size()),
                                &declared))
            rate_ = {declared.numerator, declared.denominator};
        else
            rate_ = measureRate(videoTimes_);
        for (const Held& h : held_) {
            if (h.pts >= 0 && (h.type == kVQFrameAudio || key < held_.size()) && (origin_ < 0 || h.pts < origin_))
                origin_ = h.pts;
        }
        bool ok = true;
        if (key < held_.size())
            ok = put(held_[key]);
        for (size_t i = 0; ok && i < held_.size(); ++i) {
            if (i == key || (held_[i].type != kVQFrameAudio && i < key))
                continue;
            ok = put(held_[i]);
        }
        held_.clear();
        held_.shrink_to_fit();
        return ok;
    }

    bool put(const Held& h)
    {
        if (!described_ && h.type != kVQFrameAudio) {
            const VQVideoFormat* video = heldVideoKnown_ ? &heldVideo_ : demuxer_.GetVideoInfo();
            if (!conversion_.TakeDescription(video, demuxer_.GetAudioInfo(), rate_.numerator, rate_.denominator))
                return true;
            described_ = true;
        }
        VQPacket frame;
        frame.payload = VQData{const_cast<uint8_t*>(h.bytes.data()), static_cast<int32_t>(h.bytes.size())};
        frame.type = h.type;
        frame.index = h.index;
        return conversion_.Put(frame, 0, false, timeOf(h.type, h.pts, h.index));
    }

    // The frame's time in the file (never negative).
    int64_t timeOf(int32_t type, int64_t pts, int32_t index)
    {
        if (origin_ < 0 && pts >= 0)
            origin_ = pts;
        int64_t time;
        if (type == kVQFrameAudio) {
            time = pts >= 0 ? pts - origin_ : lastAudio_;
            lastAudio_ = time;
        } else if (pts >= 0) {
            if (reanchor_) {
                // A new recording has a clock of its own: it goes on a
                // frame after the latest time written.
                origin_ = pts - (latestVideo_ + 1000 * rate_.denominator / rate_.numerator);
                reanchor_ = false;
            }
            time = pts - origin_;
            lastVideo_ = time;
            lastVideoIndex_ = index;
        } else {
            // Placed by its presentation-order number from the last frame
            // with a time.
            const int64_t frames = static_cast<int64_t>(index) - lastVideoIndex_;
            time = lastVideo_ + frames * 1000 * rate_.denominator / rate_.numerator;
        }
        if (type != kVQFrameAudio && time > latestVideo_)
            latestVideo_ = time;
        return time > 0 ? time : 0;
    }

    VQPlayerDemuxerTS& demuxer_;
    Conversion& conversion_;
    bool started_ = false;
    bool described_ = false;
    std::vector<Held> held_;
    size_t heldBytes_ = 0;
    std::vector<TimedFrame> videoTimes_;
    VQVideoFormat heldVideo_;
    bool heldVideoKnown_ = false;
    FrameRate rate_{kDeclaredRate, 1};
    int64_t origin_ = -1;
    int64_t lastAudio_ = 0;
    int64_t lastVideo_ = 0;
    int64_t latestVideo_ = 0;
    bool reanchor_ = false;
    int32_t lastVideoIndex_ = 0;
};

bool takeTsFrames(VQPlayerDemuxerTS& demuxer, Conversion& conversion, TsFrames& frames)
{
    VQPacket frame;
    while (demuxer.GetFrame(&frame)) {
        conversion.FrameFound();
        if (!frames.Take(frame))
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

int32_t convertTs(Conversion& conversion, int32_t audioStream)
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
    demuxer->collectAudio = audioStream >= 0 ? 1 : 0;
    demuxer->audioChoice = audioStream;
    TsFrames frames(*demuxer, conversion);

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
            if (!takeTsFrames(*demuxer, conversion, frames))
                return 0;
        }
        if (conversion.GiveUp())
            return 0;
    }
    demuxer->Flush();
    if (!takeTsFrames(*demuxer, conversion, frames) || !frames.Finish())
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
                const VQGConvertProgress* progress, bool ts, int64_t noFrameLimit, int32_t audioStream)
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
        ok = ts ? convertTs(*conversion, audioStream) : convertAvs(*conversion);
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
    return convert(path, overwrite, result, progress, true, noFrameLimit, 0);
}

int32_t VQGConvertAVS(const char* path, int32_t overwrite, VQGConvertResult* result,
                      const VQGConvertProgress* progress, int64_t noFrameLimit)
{
    return convert(path, overwrite, result, progress, false, noFrameLimit, -1);
}

int32_t VQGConvertFile(const char* path, int32_t overwrite, VQGConvertResult* result,
                       const VQGConvertProgress* progress, int64_t noFrameLimit)
{
    return VQGConvertFileWithAudio(path, 0, overwrite, result, progress, noFrameLimit);
}

int32_t VQGConvertFileWithAudio(const char* path, int32_t audioStream, int32_t overwrite,
                                VQGConvertResult* result, const VQGConvertProgress* progress,
                                int64_t noFrameLimit)
{
    if (path && IsTransportStreamFile(path))
        return VQGConvertTSWithAudio(path, audioStream, overwrite, result, progress, noFrameLimit);
    return VQGConvertAVS(path, overwrite, result, progress, noFrameLimit);
}

int32_t VQGConvertTSWithAudio(const char* path, int32_t audioStream, int32_t overwrite,
                              VQGConvertResult* result, const VQGConvertProgress* progress,
                              int64_t noFrameLimit)
{
    return convert(path, overwrite, result, progress, true, noFrameLimit, audioStream);
}
