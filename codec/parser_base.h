// Elementary-stream parsers: they cut the unframed bytes of one stream into
// whole frames with a frame type, and read the stream's format from its own
// headers. VQPlayerParserCreate chooses the variant by codec identifier.
#pragma once

#include "codec/frame_order_queue.h"
#include "foundation/input_accumulator.h"
#include "foundation/media_format.h"
#include "foundation/media_records.h"
#include "foundation/vq_data.h"

#include <cstdint>
#include <memory>

// A parser refuses to collect more than this many bytes of one frame; a
// stream that runs that far without a frame boundary is damaged, and the
// parser drops what it holds and looks for the next synchronisation point.
constexpr int32_t kVQParserMaxInput = 64 << 20;

class VQPlayerParserBase {
public:
    VQPlayerParserBase() = default;
    VQPlayerParserBase(const VQPlayerParserBase&) = delete;
    VQPlayerParserBase& operator=(const VQPlayerParserBase&) = delete;

    // Drops the input bytes before the frame start. 1 when done or nothing to
    // do, 0 when the frame start lies beyond the scan offset.
    virtual int32_t DiscardConsumed();
    // Writes the next whole frame's payload and type to *packet (other fields
    // are left as they are); 1 when a frame was written, 0 when none is ready.
    virtual int32_t GetFrame(VQPacket* packet);
    // Appends size bytes to the input; 0 when the input cannot grow.
    virtual int32_t PutData(const uint8_t* data, int32_t size);
    virtual ~VQPlayerParserBase();
    virtual VQAudioFormat* GetAudioInfo();
    virtual VQVideoFormat* GetVideoInfo();

    // Marks the end of the input: from now on GetFrame also hands out the
    // last frame, which runs to the end of the data, and GetOrderedFrame
    // empties the order queue once the parser has nothing more.
    virtual void Flush() { endOfInput = 1; }
    // What the parser knows of the display order of the frame the last
    // GetFrame wrote, for the order queue; null when it knows nothing.
    virtual const VQFrameOrder* LastFrameOrder() const { return nullptr; }

    int32_t audioInfoValid = 0;
    int32_t videoInfoValid = 0;
    std::unique_ptr<VQVideoFormat> videoInfo;
    std::unique_ptr<VQAudioFormat> audioInfo;
    VQInputAccumulator input{kVQParserMaxInput};
    std::unique_ptr<VQFrameOrderQueue> orderQueue;
    int32_t frameStart = -1;
    int32_t endOfInput = 0;
    // Where the frame GetFrame handed out last lies in the input, counted
    // from the first byte ever put: [frameSpanStart, frameSpanEnd). -1 when
    // the parser does not know.
    int64_t frameSpanStart = -1;
    int64_t frameSpanEnd = -1;

protected:
    // Called when PutData dropped the buffered input because a frame grew
    // past kVQParserMaxInput; the variant resets its scanning state.
    virtual void inputDropped() {}
    // Appends to input; a frame that grows past kVQParserMaxInput drops the
    // input and resets the scanning state. 0 when the bytes were refused.
    int32_t appendInput(const uint8_t* data, int32_t size);
    // Before synchronisation: drops the input but for its last four bytes,
    // which may hold the beginning of a start code, and scans from the start.
    void keepStartCodeTail();
    // Records [start, end) of input (offsets into input's data) as the span
    // of the frame being handed out.
    void markFrameSpan(int32_t start, int32_t end)
    {
        frameSpanStart = input.droppedBytes + start;
        frameSpanEnd = input.droppedBytes + end;
    }
};

// A new parser for the codec identifier ('711A', 'AVS ', 'H264', 'H265',
// 'MPG1', 'MPG2', 'MPG4', and the framed audio of VQPlayerParserAudio: 'MPA ',
// 'MP1 ', 'MP3 ', 'AAC ', 'LATM', 'AC3 ', 'EAC3'), or null for any other
// identifier or when memory runs out.
VQPlayerParserBase* VQPlayerParserCreate(uint32_t codec);

// The next frame in presentation-order numbering through the parser's order
// queue (its index is the frame's place in presentation order); without a
// queue, the parser's GetFrame. 1 when a frame was written.
int32_t GetOrderedFrame(VQPlayerParserBase* parser, VQPacket* packet);

// Attaches a new order queue to the parser unless it has one; 0 when memory
// ran out.
int32_t VQParserAttachOrderQueue(VQPlayerParserBase* parser);
