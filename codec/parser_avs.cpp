// AVS access-unit cutting. A frame runs from a picture header (or the
// sequence header before it) up to the next picture header whose first slice
// is met, or up to the next sequence header.
#include "codec/parser_avs.h"

#include "codec/frame_classify.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <new>

namespace {

// Cuts an AVS stream into one-picture frames by scanning start codes. GetFrame skips everything
// before the first sequence header, then notes picture headers in pictureHeader and counts a
// picture once its first slice is met. The second counted picture, a new sequence header or the
// end of the input closes the frame: emit writes the packet and startNextFrame moves the scan to
// the cut. The offsets and the count survive between calls, so a frame may arrive in many pieces.
constexpr int32_t kStartCodeBytes = 4;

bool beginsWithSequenceHeader(const uint8_t* bytes, int32_t size)
{
    // The code 0x1B0 includes the 01 of the prefix, so the bytes looked for are 00 00 01 B0.
    return size >= kStartCodeBytes && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
           bytes[3] == (kAvsSequenceHeaderCode & 0xFF);
}

} // namespace

VQPlayerParserAVS::VQPlayerParserAVS()
{
    videoInfo.reset(new (std::nothrow) VQVideoFormat());
    if (videoInfo)
        videoInfo->codec = kVQCodecAVS;
}

VQPlayerParserAVS::~VQPlayerParserAVS() = default;

int32_t VQPlayerParserAVS::DiscardConsumed()
{
    const int32_t shift = frameStart;
    if (!VQPlayerParserBase::DiscardConsumed())
        return 0;
    if (shift > 0) {
        // The noted offsets must move with the data: after dropping 500 bytes, a header at 700 is
        // at 200, and one at 300 is gone and becomes -1.
        for (int32_t& header : pictureHeader) {
            if (header >= 0)
                header = header >= shift ? header - shift : -1;
        }
    }
    return 1;
}

void VQPlayerParserAVS::inputDropped()
{
    synchronised = 0;
    pictureCount = 0;
    pictureHeader[0] = pictureHeader[1] = -1;
}

int32_t VQPlayerParserAVS::frameType(const uint8_t* bytes, int32_t size)
{
    if (!videoInfo)
        return kVQFrameUnclassified;
    if (beginsWithSequenceHeader(bytes, size)) {
        VQAvsSequenceHeader header;
        if (ReadAvsSequenceHeader(bytes, size, &header)) {
            // Kept because later frames without a sequence header are classified by its profile.
            // An unreadable header leaves the previous values in place, yet the frame still counts
            // as a key frame.
            sequenceHeader = header;
            videoInfo->width = header.width;
            videoInfo->height = header.height;
            videoInfo->rateNumerator = AvsFrameRate(header.frameRateCode);
            videoInfo->rateDenominator = 1;
            videoInfoValid = 1;
        }
        return kVQFrameKey;
    }
    return ClassifyAvsFrame(bytes, size, sequenceHeader.profile);
}

void VQPlayerParserAVS::emit(VQPacket* packet, int32_t start, int32_t end)
{
    uint8_t* bytes = input.data + start;
    const int32_t size = end - start;
    markFrameSpan(start, end);
    packet->payload = VQData{bytes, size};
    packet->type = frameType(bytes, size);
}

void VQPlayerParserAVS::startNextFrame(int32_t start)
{
    frameStart = start;
    input.offset = start;
    pictureCount = 0;
    pictureHeader[0] = pictureHeader[1] = -1;
}

int32_t VQPlayerParserAVS::GetFrame(VQPacket* packet)
{
    if (!packet)
        return 0;
    int32_t pos = input.offset;
    int32_t at = 0;
    while (const int32_t code = NextStartCode(input.len, input.data, &pos, &at)) {
        if (static_cast<uint32_t>(code) == kAvsSequenceHeaderCode) {
            if (!synchronised)
                frameStart = at;
            synchronised = 1;
            if (pictureCount >= 1 && at > frameStart) {
                emit(packet, frameStart, at);
                startNextFrame(at);
                return 1;
            }
            continue;
        }
        if (!synchronised)
            continue;
        if (static_cast<uint32_t>(code) == kAvsIPictureCode ||
            static_cast<uint32_t>(code) == kAvsPbPictureCode) {
            // The index stays 0 or 1, as the count is reset once it reaches 2. A second picture
            // header before any first slice replaces the one noted earlier.
            pictureHeader[pictureCount] = at;
            continue;
        }
        if (static_cast<uint32_t>(code) == kAvsFirstSliceCode) {
            // A first slice without a picture header of its own belongs to
            // the picture before it.
            if (pictureHeader[pictureCount] < 0)
                continue;
            ++pictureCount;
            if (pictureCount == 2) {
                const int32_t next = pictureHeader[1];
                emit(packet, frameStart, next);
                // Scanning resumes at the second picture's header, so it is met again and noted in
                // slot 0 as the new frame's first picture.
                startNextFrame(next);
                return 1;
            }
        }
    }

    if (!synchronised) {
        keepStartCodeTail();
        return 0;
    }
    // Pictures already counted must not be met again on the next call, so the scan position never
    // moves back.
    input.offset = pos > input.offset ? pos : input.offset;

    // At the end of the input the last picture runs to the end of the data.
    if (endOfInput && pictureCount >= 1 && frameStart >= 0 && frameStart < input.len) {
        emit(packet, frameStart, input.len);
        // Leaves no counted picture, so a further call does not hand out the last frame twice.
        startNextFrame(input.len);
        return 1;
    }
    return 0;
}
