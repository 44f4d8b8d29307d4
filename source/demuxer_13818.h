// The systems layer shared by the MPEG-2 stream formats (ISO/IEC 13818-1):
// the table of elementary streams, one parser per kind, the PES header reader
// with its presentation-time bookkeeping, and the cutting of collected bytes
// into PES packets that feed the parsers. On its own it produces no frames.
#pragma once

#include "codec/parser_base.h"
#include "source/demuxer_base.h"

#include <memory>
#include <vector>

struct VQTSStream {
    int32_t pid = 0;
    int32_t streamType = 0;
    uint32_t codec = 0; // 0 when the stream type has no codec of its own
    int32_t audio = 0; // 1 audio, 0 video
};

// The kind and codec of a PMT stream type; false for a type that is ignored.
bool VQTSStreamTypeInfo(int32_t streamType, uint32_t* codec, int32_t* audio);

class VQPlayerDemuxer13818 : public VQPlayerDemuxerBase {
public:
    VQPlayerDemuxer13818() = default;
    ~VQPlayerDemuxer13818() override;

    int32_t GetAudioStreamCount() override;
    int32_t GetVideoStreamCount() override;
    VQAudioFormat* GetAudioInfo() override;
    VQVideoFormat* GetVideoInfo() override;

    int64_t lastAudioPts = -1;
    int64_t lastVideoPts = -1;
    int64_t firstPts = -1;
    // The 33-bit PTS wraps about every 26.5 hours: the last PTS read (90 kHz,
    // unwrapped) lets later ones continue past the wrap.
    int64_t lastPts90k = -1;
    int32_t audioPid = -1;
    int32_t videoPid = -1;
    std::unique_ptr<VQPlayerParserBase> videoParser;
    std::unique_ptr<VQPlayerParserBase> audioParser;
    std::vector<std::unique_ptr<VQTSStream>> videoStreams;
    std::vector<std::unique_ptr<VQTSStream>> audioStreams;
    // Stream types of the streams videoParser and audioParser were made for.
    int32_t videoStreamType = -1;
    int32_t audioStreamType = -1;
    // Presentation-order numbers run on across a change of the followed video
    // stream: the new parser's frames are numbered from videoIndexBase, one
    // past the highest number handed out before (videoIndexEnd).
    int32_t videoIndexBase = 0;
    int32_t videoIndexEnd = 0;
    // 1 when the frame GetFrame handed out last begins a new stream
    // description: the first frame of a video stream that replaced another one
    // (a program change), or a key frame whose picture size or codec differs
    // from the key frame's before it in the same stream.
    int32_t frameBeginsNewStream = 0;
    // When set, the followed audio stream's packets are collected and its
    // frames handed out by GetFrame too (otherwise audio is only described).
    int32_t collectAudio = 0;
    // The presentation time of the frame GetFrame handed out last: its own
    // PTS (a video frame takes the PTS of the PES packet it began in, an
    // audio frame that or the time after the frame before it), in unwrapped
    // milliseconds that audio and video share; -1 when it has none.
    int64_t framePts = -1;

protected:
    VQTSStream* findStream(int32_t pid);
    // Lists a new stream of a known stream type. Null for an ignored type or
    // when memory runs out.
    VQTSStream* addStream(int32_t pid, int32_t streamType);
    // Gives a listed stream another stream type (moving it to the other list
    // when its kind changes); false for an ignored type.
    bool retypeStream(VQTSStream* stream, int32_t streamType);
    // Makes the stream the one whose frames come out, with a new parser; the
    // bytes collected for the previous one are dropped.
    void followVideoStream(const VQTSStream& stream);
    void followAudioStream(const VQTSStream& stream);

    // Scans input from the scan position for PES boundaries and hands every
    // whole packet of a stream with a parser to that parser; 1 when that
    // produced a frame in *frame.
    int32_t cutPesPackets(VQPacket* frame);
    // At the end of the stream: hands the packet still open to its parser,
    // flushes the video parser and takes a frame from it; 1 with a frame.
    int32_t flushPesPackets(VQPacket* frame);
    // The next frame the video parser still holds, with its timestamp.
    int32_t takeVideoFrame(VQPacket* frame);
    // The payload of a transport packet of the followed audio stream; a
    // packet that starts a PES packet ends the one collected before.
    void collectAudioPayload(const uint8_t* payload, int32_t size, bool unitStart);
    // The next audio frame, with its timestamp; at the end of the input the
    // PES packet still open is read first.
    int32_t takeAudioFrame(VQPacket* frame);

private:
    // Hands the PES packet (size bytes at packet) to the parser of its kind;
    // 1 when a frame was written to *frame.
    int32_t handPesPacket(const uint8_t* packet, int32_t size, VQPacket* frame);
    // Length of the candidate packet [start, boundary): up to the boundary
    // (a PES packet length shorter than that is not trusted); -1 when the
    // packet's own length puts the boundary inside its payload.
    int32_t candidateLength(int32_t start, int32_t boundary) const;
    int64_t relativeTime(int64_t pts) const;
    // Timestamp and continued presentation-order number of a video frame
    // the parser handed out.
    void stampVideoFrame(VQPacket* frame);
    // The PTS (raw 33-bit, 90 kHz) moved to the wrap period nearest the last
    // one, so time keeps rising across a wrap; in milliseconds, positive.
    int64_t unwrapPts(int64_t raw90k);

    // The video parser's next frame in presentation order, as GetOrderedFrame
    // gives it, watching the description at every key frame it orders.
    int32_t orderedVideoFrame(VQPacket* frame);
    void noteKeyFrameDescription(int32_t index);

    // Set when a video stream replaced another; the first frame of the new
    // one takes it into frameBeginsNewStream.
    int32_t newStreamPending = 0;
    // The description at the last key frame (codec 0 while none), and the
    // presentation-order number of a key frame that changed it, -1 while none
    // waits to come out.
    VQVideoFormat keyDescription;
    int32_t describedIndex = -1;

    // Hands the audio PES packet collected to the audio parser.
    void handAudioPes();
    VQBuffer audioPes;
    // The PTS (ms) of the video PES packet handed last, and the one the next
    // frame the parser cuts takes: a frame is cut once the packet after the
    // one it began in has arrived.
    int64_t heldPesPts = -1;
    int64_t videoFramePts = -1;
};

// Stream ids of MPEG-2 systems start codes.
constexpr int32_t kVQPackHeaderId = 0xBA;
constexpr int32_t kVQAudioStreamFirst = 0xC0;
constexpr int32_t kVQAudioStreamLast = 0xDF;
constexpr int32_t kVQVideoStreamFirst = 0xE0;
constexpr int32_t kVQVideoStreamLast = 0xEF;
