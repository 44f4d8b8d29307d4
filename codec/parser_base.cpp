// The parser base: input buffering, consumed-byte discarding, the factory and
// ordered frame hand-out.
#include "codec/parser_base.h"

#include "codec/parser_audio.h"
#include "codec/parser_avs.h"
#include "codec/parser_direct.h"
#include "codec/parser_ffmpeg.h"
#include "codec/parser_h264.h"
#include "codec/parser_h265.h"
#include "foundation/codec_id.h"

#include <new>

// Holds what the parsers share: the input buffer with its scan offset and frame start, the factory
// that picks a parser by codec, and the optional reordering of frames. PutData first drops the
// bytes before frameStart and then appends, so payloads that point into the input end their life
// there. A variant's GetFrame advances input.offset and frameStart. GetOrderedFrame sits on top,
// pulling frames from GetFrame into the order queue until one is ready.
VQPlayerParserBase::~VQPlayerParserBase() = default;

int32_t VQPlayerParserBase::DiscardConsumed()
{
    // Covers both -1, no frame start known, and 0, nothing in front of the frame.
    if (frameStart <= 0)
        return 1;
    // Dropping now would remove bytes that have not been scanned yet.
    if (input.offset < frameStart)
        return 0;
    input.DropFront(frameStart);
    frameStart = 0;
    return 1;
}

int32_t VQPlayerParserBase::GetFrame(VQPacket*)
{
    return 0;
}

int32_t VQPlayerParserBase::appendInput(const uint8_t* data, int32_t size)
{
    bool dropped = false;
    const int32_t result = input.Push(data, size, &dropped);
    if (dropped) {
        // One frame cannot be this large: the stream is damaged. Start over
        // at the next synchronisation point rather than grow without end.
        frameStart = -1;
        // Called after frameStart is set to -1, so a variant can put its own start value there, as
        // the audio parser does with 0.
        inputDropped();
    }
    return result;
}

void VQPlayerParserBase::keepStartCodeTail()
{
    constexpr int32_t kStartCodeBytes = 4;
    input.KeepLast(kStartCodeBytes);
    input.offset = 0;
}

int32_t VQPlayerParserBase::PutData(const uint8_t* data, int32_t size)
{
    DiscardConsumed();
    return appendInput(data, size);
}

VQAudioFormat* VQPlayerParserBase::GetAudioInfo()
{
    // Null until a format has actually been filled in, even though the record is allocated
    // earlier.
    return audioInfoValid ? audioInfo.get() : nullptr;
}

VQVideoFormat* VQPlayerParserBase::GetVideoInfo()
{
    return videoInfoValid ? videoInfo.get() : nullptr;
}

VQPlayerParserBase* VQPlayerParserCreate(uint32_t codec)
{
    switch (codec) {
    // A-law bytes carry no headers to read a format from, so the fixed one is set here and is
    // valid before any data arrives.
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
    case kVQCodecMPA:
    case kVQCodecMP1:
    case kVQCodecMP3:
    case kVQCodecAAC:
    case kVQCodecLATM:
    case kVQCodecAC3:
    case kVQCodecEAC3: {
        auto* parser = new (std::nothrow) VQPlayerParserAudio();
        // A constructor cannot return a failure, so a missing format record stands for one. The
        // other variants below are checked the same way.
        if (parser && !parser->audioInfo) {
            delete parser;
            return nullptr;
        }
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
    case kVQCodecH265: {
        auto* parser = new (std::nothrow) VQPlayerParserH265();
        if (parser && !parser->videoInfo) {
            delete parser;
            return nullptr;
        }
        return parser;
    }
    case kVQCodecMPG1:
    case kVQCodecMPG2:
    case kVQCodecMPG4: {
        // Only the format record is checked: a parser whose FFmpeg state could not be made is
        // still returned, and its GetFrame gives 0.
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
    // A queue already attached is kept together with the frames it holds, so a repeated call is
    // harmless.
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
        // Works on the copy, so *packet stays untouched when 0 is returned. The queue is flushed
        // only when the input has ended and the parser has no frame left; before that, 0 means
        // more data is needed.
        if (!parser->GetFrame(&frame)) {
            if (parser->endOfInput && queue->Flush())
                break;
            return 0;
        }
        // The order must be read before the next GetFrame, because it describes the last frame
        // written.
        queue->Put(frame, parser->LastFrameOrder());
    }
    return queue->Take(packet);
}
