// The demuxer base: input collection and consumed-byte discarding.
#include "source/demuxer_base.h"

// Collects input for the demuxers built on it and drops the bytes they have finished with. PutData
// first calls DiscardConsumed and then appends; scanPosition and pendingStart are offsets into
// input, so they change whenever bytes leave its front. The stream queries and GetFrame are empty
// defaults for subclasses to override.
VQPlayerDemuxerBase::~VQPlayerDemuxerBase() = default;

int32_t VQPlayerDemuxerBase::DiscardConsumed()
{
    if (pendingStart < 0) {
        // No packet has begun: everything scanned so far is of no use.
        if (scanPosition > 0) {
            input.DropFront(scanPosition);
            scanPosition = 0;
        }
        return 1;
    }
    if (pendingStart == 0)
        return 1;
    // The scan has not reached the pending packet yet, so nothing is dropped.
    if (scanPosition < pendingStart)
        return 0;
    input.DropFront(pendingStart);
    // With a packet pending at 300 and the scan at 500, 300 bytes go and the offsets become 0 and
    // 200.
    scanPosition -= pendingStart;
    pendingStart = 0;
    return 1;
}

int32_t VQPlayerDemuxerBase::GetFrame(VQPacket*)
{
    return 0;
}

int32_t VQPlayerDemuxerBase::appendInput(const uint8_t* data, int32_t size)
{
    bool dropped = false;
    const int32_t result = input.Push(data, size, &dropped);
    if (dropped) {
        // No packet is this large: the stream is damaged; start over.
        scanPosition = 0;
        pendingStart = -1;
    }
    return result;
}

int32_t VQPlayerDemuxerBase::PutData(const uint8_t* data, int32_t size)
{
    DiscardConsumed();
    return appendInput(data, size);
}

int32_t VQPlayerDemuxerBase::GetAudioStreamCount()
{
    return 0;
}

int32_t VQPlayerDemuxerBase::GetVideoStreamCount()
{
    return 0;
}

VQAudioFormat* VQPlayerDemuxerBase::GetAudioInfo()
{
    return nullptr;
}

VQVideoFormat* VQPlayerDemuxerBase::GetVideoInfo()
{
    return nullptr;
}

void VQDemuxerStreamFormat(VQPlayerDemuxerBase* demuxer, VQMediaFormat* format)
{
    // Parts are only added: a kind without a description leaves its part and flag in format as
    // they were.
    if (const VQAudioFormat* audio = demuxer->GetAudioInfo()) {
        CopyAudioPart(&format->audio, *audio);
        format->flags |= kVQFormatHasAudio;
    }
    if (const VQVideoFormat* video = demuxer->GetVideoInfo()) {
        CopyVideoPart(&format->video, *video);
        format->flags |= kVQFormatHasVideo;
    }
}
