// Demuxers of MPEG-2 systems streams: fed piece by piece, they hand out the
// compressed frames of the stream's first video stream. The base owns the
// input bytes waiting to be cut into PES packets.
#pragma once

#include "foundation/input_accumulator.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/vq_data.h"

#include <cstdint>

// A demuxer refuses to collect more than this many bytes of one PES packet; a
// stream that runs that far without a packet boundary is damaged, and what it
// held is dropped.
constexpr int32_t kVQDemuxerMaxInput = 32 << 20;

class VQPlayerDemuxerBase {
public:
    VQPlayerDemuxerBase() = default;
    VQPlayerDemuxerBase(const VQPlayerDemuxerBase&) = delete;
    VQPlayerDemuxerBase& operator=(const VQPlayerDemuxerBase&) = delete;

    // Drops the input bytes before the pending start. 1 when done or nothing
    // to do, 0 when the scan position lies before the pending start.
    virtual int32_t DiscardConsumed();
    // Writes the next frame (payload, type, timestamp, presentation-order
    // number) to *frame; 1 when one was written, 0 when none is ready. The
    // bytes stay valid until the next call on the demuxer.
    virtual int32_t GetFrame(VQPacket* frame);
    // Takes the next piece of the stream; 1 accepted, 0 refused.
    virtual int32_t PutData(const uint8_t* data, int32_t size);
    virtual ~VQPlayerDemuxerBase();
    virtual int32_t GetAudioStreamCount();
    virtual int32_t GetVideoStreamCount();
    virtual VQAudioFormat* GetAudioInfo();
    virtual VQVideoFormat* GetVideoInfo();

    // Marks the end of the stream: GetFrame then also hands out what the
    // demuxer and its parsers still hold.
    virtual void Flush() { endOfInput = 1; }

    VQInputAccumulator input{kVQDemuxerMaxInput};
    int32_t scanPosition = 0;
    int32_t pendingStart = -1;
    int32_t endOfInput = 0;

protected:
    // Appends to input; a packet that grows past kVQDemuxerMaxInput drops the
    // input and the scan state. 0 when the bytes were refused.
    int32_t appendInput(const uint8_t* data, int32_t size);
};

// The stream description the demuxer knows so far, as a player opens with
// it: the audio and video parts it has, with their flags.
void VQDemuxerStreamFormat(VQPlayerDemuxerBase* demuxer, VQMediaFormat* format);
