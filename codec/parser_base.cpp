// The parser base: input buffering, consumed-byte discarding, the factory and
// ordered frame hand-out.
#include "codec/parser_base.h"

#include "codec/parser_avs.h"
#include "codec/parser_direct.h"
#include "codec/parser_ffmpeg.h"
#include "codec/parser_h264.h"
#include "foundation/codec_id.h"

#include <cstring>
#include <new>

VQPlayerParserBase::~VQPlayerParserBase() = default;

int32_t VQPlayerParserBase::DiscardConsumed()
{
    if (frameStart <= 0)
        return 1;
    if (input.offset < frameStart)
        return 0;
    const int32_t keep = input.len - frameStart;
    if (keep > 0)
        std::memmove(input.data, input.data + frameStart, static_cast<size_t>(keep));
    input.len = keep > 0 ? keep : 0;
    input.offset -= frameStart;
    frameStart = 0;
    return 1;
}

int32_t VQPlayerParserBase::GetFrame(VQPacket*)
{
    return 0;
}

int32_t VQPlayerParserBase::appendInput(const uint8_t* data, int32_t size)
{
    if (size <= 0)
        return 1;
    if (!data)
        return 0;
    if (size > kVQParserMaxInput - input.len) {
        // One frame cannot be this large: the stream is damaged. Start over
        // at the next synchronisation point rather than grow without end.
        input.len = 0;
        input.offset = 0;
        frameStart = -1;
        inputDropped();
        if (size > kVQParserMaxInput)
            return 0;
    }
    const int32_t needed = input.len + size;
    if (needed > input.capacity) {
        int64_t grown = static_cast<int64_t>(input.capacity) * 2;
        if (grown < needed)
            grown = needed;
        if (grown > kVQParserMaxInput)
            grown = kVQParserMaxInput;
        if (!input.Reserve(static_cast<int32_t>(grown)))
            return 0;
    }
    std::memcpy(input.data + input.len, data, static_cast<size_t>(size));
    input.len += size;
    return 1;
}

void VQPlayerParserBase::keepStartCodeTail()
{
    constexpr int32_t kStartCodeBytes = 4;
    if (input.len >= kStartCodeBytes) {
        std::memmove(input.data, input.data + input.len - kStartCodeBytes, kStartCodeBytes);
        input.len = kStartCodeBytes;
    }
    input.offset = 0;
}

int32_t VQPlayerParserBase::PutData(const uint8_t* data, int32_t size)
{
    DiscardConsumed();
    return appendInput(data, size);
}

VQAudioFormat* VQPlayerParserBase::GetAudioInfo()
{
    return audioInfoValid ? audioInfo.get() : nullptr;
}

VQVideoFormat* VQPlayerParserBase::GetVideoInfo()
{
    return videoInfoValid ? videoInfo.get() : nullptr;
}

VQPlayerParserBase* VQPlayerParserCreate(uint32_t codec)
{
    switch (codec) {
    case kVQCodec711A: {
        auto* parser = new (std::nothrow) VQPlayerParserDirect();
        if (!parser)
            return nullptr;
        parser->audioInfo.reset(new (std::nothrow) VQAudioFormat());
        if (!parser->audioInfo) {
            delete parser;
            return nullptr;
        }
        parser->audioInfo->sampleFormat = 1;
        parser->audioInfo->channelLayout = 4;
        parser->audioInfo->sampleRate = 8000;
        parser->audioInfo->codec = kVQCodec711A;
        parser->audioInfoValid = 1;
        return parser;
    }
    case kVQCodecAVS: {
        auto* parser = new (std::nothrow) VQPlayerParserAVS();
        if (parser && !parser->videoInfo) {
            delete parser;
            return nullptr;
        }
        return parser;
    }
    case kVQCodecH264: {
        auto* parser = new (std::nothrow) VQPlayerParserH264();
        if (parser && !parser->videoInfo) {
            delete parser;
            return nullptr;
        }
        return parser;
    }
    case kVQCodecMPG1:
    case kVQCodecMPG2:
    case kVQCodecMPG4: {
        auto* parser = new (std::nothrow) VQPlayerParserFFMpeg(codec);
        if (parser && !parser->videoInfo) {
            delete parser;
            return nullptr;
        }
        return parser;
    }
    default:
        return nullptr;
    }
}

int32_t VQParserAttachOrderQueue(VQPlayerParserBase* parser)
{
    if (!parser)
        return 0;
    if (!parser->orderQueue)
        parser->orderQueue.reset(new (std::nothrow) VQFrameOrderQueue());
    return parser->orderQueue ? 1 : 0;
}

int32_t GetOrderedFrame(VQPlayerParserBase* parser, VQPacket* packet)
{
    if (!parser || !packet)
        return 0;
    VQFrameOrderQueue* queue = parser->orderQueue.get();
    if (!queue)
        return parser->GetFrame(packet);
    if (queue->HasReady())
        return queue->Take(packet);

    // The parser writes only the fields it knows; the others come from the
    // caller's record.
    VQPacket frame = *packet;
    while (!queue->HasReady()) {
        if (!parser->GetFrame(&frame)) {
            if (parser->endOfInput && queue->Flush())
                break;
            return 0;
        }
        queue->Put(frame);
    }
    return queue->Take(packet);
}
