// The demuxer base: input collection and consumed-byte discarding.
#include "source/demuxer_base.h"

#include <cstring>

VQPlayerDemuxerBase::~VQPlayerDemuxerBase() = default;

int32_t VQPlayerDemuxerBase::DiscardConsumed()
{
    if (pendingStart < 0) {
        // No packet has begun: everything scanned so far is of no use.
        if (scanPosition > 0) {
            const int32_t keep = input.len - scanPosition;
            if (keep > 0)
                std::memmove(input.data, input.data + scanPosition, static_cast<size_t>(keep));
            input.len = keep > 0 ? keep : 0;
            scanPosition = 0;
        }
        return 1;
    }
    if (pendingStart == 0)
        return 1;
    if (scanPosition < pendingStart)
        return 0;
    const int32_t keep = input.len - pendingStart;
    if (keep > 0)
        std::memmove(input.data, input.data + pendingStart, static_cast<size_t>(keep));
    input.len = keep > 0 ? keep : 0;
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
    if (size <= 0)
        return 1;
    if (!data)
        return 0;
    if (size > kVQDemuxerMaxInput - input.len) {
        // No packet is this large: the stream is damaged; start over.
        input.len = 0;
        scanPosition = 0;
        pendingStart = -1;
        if (size > kVQDemuxerMaxInput)
            return 0;
    }
    const int32_t needed = input.len + size;
    if (needed > input.capacity || !input.data) {
        int64_t grown = static_cast<int64_t>(input.capacity) * 2;
        if (grown < needed)
            grown = needed;
        if (grown > kVQDemuxerMaxInput)
            grown = kVQDemuxerMaxInput;
        if (!input.Reserve(static_cast<int32_t>(grown)))
            return 0;
    }
    std::memcpy(input.data + input.len, data, static_cast<size_t>(size));
    input.len += size;
    return 1;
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
    if (const VQAudioFormat* audio = demuxer->GetAudioInfo()) {
        CopyAudioPart(&format->audio, *audio);
        format->flags |= kVQFormatHasAudio;
    }
    if (const VQVideoFormat* video = demuxer->GetVideoInfo()) {
        CopyVideoPart(&format->video, *video);
        format->flags |= kVQFormatHasVideo;
    }
}
