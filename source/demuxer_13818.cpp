// Elementary-stream table, PES cutting and PTS bookkeeping of MPEG-2 systems
// streams.
#include "source/demuxer_13818.h"

#include "codec/parser_audio.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <new>

namespace {

// Cuts collected bytes at start codes into PES packets, feeds their payload to the audio or video
// parser and stamps the frames that come out with a time and a running number. A subclass lists
// streams, follows one of each kind to create its parser, and then calls cutPesPackets until it
// returns 0; flushPesPackets does the same at the end of the stream. The cutting works on input,
// scanPosition and pendingStart, which the base class also moves when it discards consumed bytes.
// Audio and video share firstPts and lastPts90k, so their times have one origin.
constexpr int32_t kPesFixedHeader = 6; // start code, stream id, packet length
constexpr int32_t kPesHeaderMinimum = 9; // up to the header-data length
constexpr int32_t kPtsBytes = 5;

struct StreamTypeEntry {
    int32_t streamType;
    uint32_t codec;
    int32_t audio;
};

constexpr StreamTypeEntry kStreamTypes[] = {
    {1, kVQCodecMPG1, 0},   {2, kVQCodecMPG2, 0},   {3, kVQCodecMPA, 1},  {4, kVQCodecMPA, 1},
    {6, kVQCodecAC3, 1},    {129, kVQCodecAC3, 1},  {15, kVQCodecAAC, 1}, {17, kVQCodecLATM, 1},
    {16, kVQCodecMPG4, 0},  {27, kVQCodecH264, 0},  {63, kVQCodecAVS, 0}, {66, kVQCodecAVS, 0},
    {128, kVQCodecPCM, 1},  {130, 0, 1},            {131, 0, 1},          {132, 0, 1},
    {133, 0, 1},            {161, 0, 1},            {163, 0, 1},          {144, kVQCodec711A, 1},
    {36, kVQCodecH265, 0},
    {135, kVQCodecEAC3, 1},
};

constexpr int64_t kPtsPeriod = int64_t(1) << 33;

// The 33-bit PTS (90 kHz) from the five bytes at p.
int64_t readPts(const uint8_t* p)
{
    // The shifts drop the marker bit that ends each group of 3, 15 and 15 bits. The bytes 21 00 05
    // BF 21 (hex) give 0, 2 and 24464, so 2 * 32768 + 24464 = 90000, one second.
    const int64_t high = (p[0] >> 1) & 0x07;
    const int64_t middle = ((p[1] << 8) | p[2]) >> 1;
    const int64_t low = ((p[3] << 8) | p[4]) >> 1;
    return (high << 30) | (middle << 15) | low;
}

bool isAudioId(int32_t id)
{
    return id >= kVQAudioStreamFirst && id <= kVQAudioStreamLast;
}

bool isVideoId(int32_t id)
{
    return id >= kVQVideoStreamFirst && id <= kVQVideoStreamLast;
}

} // namespace

bool VQTSStreamTypeInfo(int32_t streamType, uint32_t* codec, int32_t* audio)
{
    for (const StreamTypeEntry& entry : kStreamTypes) {
        if (entry.streamType == streamType) {
            *codec = entry.codec;
            *audio = entry.audio;
            return true;
        }
    }
    return false;
}

VQPlayerDemuxer13818::~VQPlayerDemuxer13818() = default;

int32_t VQPlayerDemuxer13818::GetAudioStreamCount()
{
    return static_cast<int32_t>(audioStreams.size());
}

int32_t VQPlayerDemuxer13818::GetVideoStreamCount()
{
    return static_cast<int32_t>(videoStreams.size());
}

VQAudioFormat* VQPlayerDemuxer13818::GetAudioInfo()
{
    return audioParser ? audioParser->GetAudioInfo() : nullptr;
}

VQVideoFormat* VQPlayerDemuxer13818::GetVideoInfo()
{
    return videoParser ? videoParser->GetVideoInfo() : nullptr;
}

VQTSStream* VQPlayerDemuxer13818::findStream(int32_t pid)
{
    for (auto& stream : videoStreams) {
        if (stream->pid == pid)
            return stream.get();
    }
    for (auto& stream : audioStreams) {
        if (stream->pid == pid)
            return stream.get();
    }
    return nullptr;
}

VQTSStream* VQPlayerDemuxer13818::addStream(int32_t pid, int32_t streamType)
{
    uint32_t codec = 0;
    int32_t audio = 0;
    if (!VQTSStreamTypeInfo(streamType, &codec, &audio))
        return nullptr;
    std::unique_ptr<VQTSStream> stream(new (std::nothrow) VQTSStream());
    if (!stream)
        return nullptr;
    stream->pid = pid;
    stream->streamType = streamType;
    stream->codec = codec;
    stream->audio = audio;
    auto& list = audio ? audioStreams : videoStreams;
    try {
        list.push_back(std::move(stream));
    } catch (...) {
        return nullptr;
    }
    return list.back().get();
}

bool VQPlayerDemuxer13818::retypeStream(VQTSStream* stream, int32_t streamType)
{
    uint32_t codec = 0;
    int32_t audio = 0;
    if (!VQTSStreamTypeInfo(streamType, &codec, &audio))
        return false;
    if (audio != stream->audio) {
        auto& from = stream->audio ? audioStreams : videoStreams;
        auto& to = audio ? audioStreams : videoStreams;
        for (auto it = from.begin(); it != from.end(); ++it) {
            if (it->get() != stream)
                continue;
            try {
                // Only the owning pointer moves, so the caller's stream pointer stays valid. If
                // the list cannot grow, the stream stays where it was with its old type.
                to.push_back(std::move(*it));
            } catch (...) {
                return false;
            }
            // The moved-from slot is now null and has to go, since findStream dereferences every
            // entry.
            from.erase(it);
            break;
        }
    }
    stream->streamType = streamType;
    stream->codec = codec;
    stream->audio = audio;
    return true;
}

void VQPlayerDemuxer13818::followVideoStream(const VQTSStream& stream)
{
    if (videoPid >= 0) {
        // A stream that follows another: its frames are numbered on from the
        // last one's and its first frame begins a new description.
        videoIndexBase = videoIndexEnd;
        newStreamPending = 1;
    }
    videoParser.reset(VQPlayerParserCreate(stream.codec));
    keyDescription.codec = 0;
    describedIndex = -1;
    videoPid = stream.pid;
    videoStreamType = stream.streamType;
    lastVideoPts = -1;
    heldPesPts = videoFramePts = -1;
    input.DropFront(input.len);
    scanPosition = 0;
    pendingStart = -1;
}

void VQPlayerDemuxer13818::followAudioStream(const VQTSStream& stream)
{
    audioParser.reset(VQPlayerParserCreate(stream.codec));
    audioPid = stream.pid;
    audioStreamType = stream.streamType;
    lastAudioPts = -1;
    audioPes.len = 0;
}

int64_t VQPlayerDemuxer13818::unwrapPts(int64_t raw90k)
{
    // The first PTS is placed one period up, so that a late packet from
    // before a wrap at the very start still has a time that is not negative.
    int64_t pts = raw90k + kPtsPeriod;
    if (lastPts90k >= 0) {
        // The copy of raw90k in the period of the last PTS, then the
        // neighbouring period when that lies closer (forward after a wrap;
        // back for a late packet of the other stream from before it).
        pts = raw90k + (lastPts90k / kPtsPeriod) * kPtsPeriod;
        // For example, with a last PTS of 17179869000 a raw value of 100 first becomes 8589934692,
        // more than half a period behind, and is moved up to 17179869284, 284 ticks after the
        // last.
        if (pts - lastPts90k > kPtsPeriod / 2)
            pts -= kPtsPeriod;
        else if (lastPts90k - pts > kPtsPeriod / 2)
            pts += kPtsPeriod;
    }
    lastPts90k = pts;
    return pts / 90;
}

int64_t VQPlayerDemuxer13818::relativeTime(int64_t pts) const
{
    // The first PTS may come from either kind of stream; a packet with an earlier time than that
    // one gets 0 rather than a negative time.
    const int64_t relative = pts - firstPts;
    return relative > 0 ? relative : 0;
}

void VQPlayerDemuxer13818::noteKeyFrameDescription(int32_t index)
{
    const VQVideoFormat* info = videoParser->GetVideoInfo();
    if (!info)
        return;
    // The first key frame of a stream has nothing to be compared with and is only recorded.
    const bool changed =
        keyDescription.codec != 0 &&
        (info->codec != keyDescription.codec || info->width != keyDescription.width ||
         info->height != keyDescription.height);
    keyDescription.codec = info->codec;
    keyDescription.width = info->width;
    keyDescription.height = info->height;
    if (changed)
        describedIndex = index;
}

int32_t VQPlayerDemuxer13818::orderedVideoFrame(VQPacket* frame)
{
    // GetOrderedFrame's loop, taking note of each key frame's description
    // before the queue holds the frame back: the parser's description is
    // already the next key frame's when a held one comes out.
    VQPlayerParserBase* parser = videoParser.get();
    VQFrameOrderQueue* queue = parser->orderQueue.get();
    if (!queue || queue->HasReady())
        return GetOrderedFrame(parser, frame);
    VQPacket next = *frame;
    while (!queue->HasReady()) {
        if (!parser->GetFrame(&next)) {
            if (parser->endOfInput && queue->Flush())
                break;
            return 0;
        }
        if (next.type == kVQFrameKey)
            noteKeyFrameDescription(queue->frameCounter);
        // The queue carries each frame's own PTS to where it comes out.
        next.timestamp = videoFramePts;
        videoFramePts = -1;
        queue->Put(next, parser->LastFrameOrder());
    }
    return queue->Take(frame);
}

void VQPlayerDemuxer13818::stampVideoFrame(VQPacket* frame)
{
    if (describedIndex >= 0 && frame->index >= describedIndex) {
        if (frame->index == describedIndex && frame->type == kVQFrameKey)
            newStreamPending = 1;
        describedIndex = -1;
    }
    framePts = frame->timestamp;
    frame->timestamp = relativeTime(lastVideoPts);
    frame->index += videoIndexBase;
    if (frame->index >= videoIndexEnd)
        videoIndexEnd = frame->index + 1;
    frameBeginsNewStream = newStreamPending;
    newStreamPending = 0;
}

int32_t VQPlayerDemuxer13818::handPesPacket(const uint8_t* packet, int32_t size, VQPacket* frame)
{
    if (size < kPesHeaderMinimum)
        return 0;
    const int32_t id = packet[3];
    const bool audio = isAudioId(id);
    VQPlayerParserBase* parser = audio ? audioParser.get() : videoParser.get();
    if (!parser)
        return 0;

    const int32_t ptsFlags = packet[7] >> 6;
    const int32_t payloadStart = kPesHeaderMinimum + packet[8];
    if (payloadStart > size)
        return 0;
    int64_t pts = -1;
    if ((ptsFlags == 2 || ptsFlags == 3) && kPesHeaderMinimum + kPtsBytes <= payloadStart)
        pts = unwrapPts(readPts(packet + kPesHeaderMinimum));

    if (firstPts == -1)
        firstPts = pts;
    int64_t& streamPts = audio ? lastAudioPts : lastVideoPts;
    if (pts != -1)
        streamPts = pts;
    // Video before its first PTS is kept (a stream whose first group of
    // pictures carries none would lose it); its frames come out at time 0.
    if (streamPts == -1 && audio)
        return 0;

    if (!VQParserAttachOrderQueue(parser))
        return 0;
    if (!audio) {
        videoFramePts = heldPesPts;
        heldPesPts = pts;
    }
    parser->PutData(packet + payloadStart, size - payloadStart);
    const bool video = parser == videoParser.get();
    if (!(video ? orderedVideoFrame(frame) : GetOrderedFrame(parser, frame)))
        return 0;
    if (video)
        stampVideoFrame(frame);
    else
        frame->timestamp = relativeTime(streamPts);
    return 1;
}

int32_t VQPlayerDemuxer13818::candidateLength(int32_t start, int32_t boundary) const
{
    const int32_t span = boundary - start;
    if (input.data[start + 3] == kVQPackHeaderId)
        return span;
    if (span < kPesFixedHeader)
        return -1;
    const int32_t length = (input.data[start + 4] << 8) | input.data[start + 5];
    if (length + kPesFixedHeader > span)
        return -1;
    // A packet runs up to the next boundary. Its own length is only trusted
    // to say where a boundary is not: a length shorter than the data (one
    // that overflowed on a large picture) is taken as unbounded.
    return span;
}

int32_t VQPlayerDemuxer13818::cutPesPackets(VQPacket* frame)
{
    int32_t pos = scanPosition;
    int32_t boundary = 0;
    while (const int32_t code = NextStartCode(input.len, input.data, &pos, &boundary)) {
        // Lower codes, such as the slices of MPEG video, occur inside the payload and do not end a
        // packet.
        if ((code & 0xFF) < kVQPackHeaderId)
            continue;

        const int32_t start = pendingStart;
        if (start >= 0 && start < boundary) {
            const int32_t length = candidateLength(start, boundary);
            // pendingStart stays, so the same packet is measured again against the next boundary.
            if (length < 0)
                continue;
            const int32_t id = input.data[start + 3];
            const bool handled = (isAudioId(id) && audioParser) || (isVideoId(id) && videoParser);
            // Moved on before the packet is handed over, so that no packet is handed over twice.
            pendingStart = boundary;
            if (handled && handPesPacket(input.data + start, length, frame)) {
                // The next call finds this boundary again; it then equals pendingStart and takes
                // the else branch, which changes nothing.
                scanPosition = boundary;
                return 1;
            }
        } else {
            pendingStart = boundary;
        }
    }
    scanPosition = pos;
    return 0;
}

int32_t VQPlayerDemuxer13818::takeVideoFrame(VQPacket* frame)
{
    if (!videoParser || !orderedVideoFrame(frame))
        return 0;
    stampVideoFrame(frame);
    return 1;
}

int32_t VQPlayerDemuxer13818::flushPesPackets(VQPacket* frame)
{
    const int32_t start = pendingStart;
    if (start >= 0 && start + 4 <= input.len) {
        // The packet still open ends with the stream, whatever its own
        // length says.
        const int32_t length = input.len - start;
        const int32_t id = input.data[start + 3];
        pendingStart = input.len;
        scanPosition = input.len;
        if (((isAudioId(id) && audioParser) || (isVideoId(id) && videoParser)) &&
            handPesPacket(input.data + start, length, frame))
            return 1;
    }
    if (!videoParser)
        return 0;
    if (!videoParser->endOfInput) {
        videoParser->Flush();
        videoFramePts = heldPesPts;
        heldPesPts = -1;
    }
    return takeVideoFrame(frame);
}

void VQPlayerDemuxer13818::collectAudioPayload(const uint8_t* payload, int32_t size, bool unitStart)
{
    if (!audioParser || size <= 0)
        return;
    if (unitStart) {
        handAudioPes();
        audioPes.len = 0;
    } else if (audioPes.len == 0) {
        return; // the rest of a packet whose start was missed
    }
    if (audioPes.len > kVQDemuxerMaxInput - size || !audioPes.Append(payload, size)) {
        audioPes.len = 0;
        return;
    }
    // A bounded packet is read as soon as it is whole.
    if (audioPes.len >= kPesFixedHeader) {
        const int32_t length = (audioPes.data[4] << 8) | audioPes.data[5];
        if (length > 0 && audioPes.len >= length + kPesFixedHeader) {
            audioPes.len = length + kPesFixedHeader;
            handAudioPes();
            audioPes.len = 0;
        }
    }
}

void VQPlayerDemuxer13818::handAudioPes()
{
    const uint8_t* p = audioPes.data;
    const int32_t size = audioPes.len;
    if (size < kPesHeaderMinimum || p[0] != 0 || p[1] != 0 || p[2] != 1)
        return;
    const int32_t payloadStart = kPesHeaderMinimum + p[8];
    if (payloadStart > size)
        return;
    int64_t pts = -1;
    const int32_t ptsFlags = p[7] >> 6;
    if ((ptsFlags == 2 || ptsFlags == 3) && kPesHeaderMinimum + kPtsBytes <= payloadStart)
        pts = unwrapPts(readPts(p + kPesHeaderMinimum));
    if (firstPts == -1)
        firstPts = pts;
    if (pts != -1)
        lastAudioPts = pts;
    auto* parser = dynamic_cast<VQPlayerParserAudio*>(audioParser.get());
    if (parser)
        parser->SetNextTime(pts);
    audioParser->PutData(p + payloadStart, size - payloadStart);
}

int32_t VQPlayerDemuxer13818::takeAudioFrame(VQPacket* frame)
{
    if (!collectAudio || !audioParser)
        return 0;
    if (endOfInput && !audioParser->endOfInput) {
        handAudioPes();
        audioPes.len = 0;
        audioParser->Flush();
    }
    // A parser that times no frames (G.711's, which hands out what it
    // holds) leaves the time of the latest packet.
    frame->timestamp = lastAudioPts;
    if (!audioParser->GetFrame(frame))
        return 0;
    framePts = frame->timestamp;
    frame->timestamp = framePts >= 0 ? relativeTime(framePts) : 0;
    frame->index = 0;
    frameBeginsNewStream = 0;
    return 1;
}
