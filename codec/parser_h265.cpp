// H.265 frame cutting and parameter-set carrying. A frame is one access
// unit: it ends where a unit that begins the next access unit follows a
// slice segment (a delimiter, parameter set, prefix SEI, or a slice segment
// with first_slice_segment_in_pic_flag set).
#include "codec/parser_h265.h"

#include "codec/frame_classify.h"
#include "codec/h265_headers.h"
#include "codec/nal_units.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <algorithm>
#include <new>

namespace {

constexpr int32_t kStartCodeBytes = 3;
constexpr int32_t kHeaderBytes = 2;
constexpr VQNalSyntax kSyntax = VQNalSyntax::H265;

} // namespace

VQPlayerParserH265::VQPlayerParserH265()
{
    videoInfo.reset(new (std::nothrow) VQVideoFormat());
    if (videoInfo)
        videoInfo->codec = kVQCodecH265;
}

VQPlayerParserH265::~VQPlayerParserH265() = default;

void VQPlayerParserH265::inputDropped()
{
    synchronised = 0;
    sliceCount = 0;
}

bool VQPlayerParserH265::frameHasSlice() const
{
    return sliceCount > 0 || NalIsSlice(kSyntax, nalTypeAt(frameStart));
}

bool VQPlayerParserH265::beginsAccessUnit(int32_t nalType, int32_t offset) const
{
    if (NalIsSlice(kSyntax, nalType)) {
        const int32_t first = offset + kStartCodeBytes + kHeaderBytes;
        return first < input.len && (input.data[first] & 0x80) != 0;
    }
    // Parameter sets, delimiter, prefix SEI and the reserved types that
    // open an access unit; suffix SEI, end of sequence or bitstream and
    // filler data stay with the picture they follow.
    return (nalType >= kH265NalVps && nalType <= kH265NalDelimiter) || nalType == kH265NalPrefixSei ||
           (nalType >= 41 && nalType <= 44) || (nalType >= 48 && nalType <= 55);
}

void VQPlayerParserH265::keepParameterSet(int32_t nalType, const uint8_t* bytes, int32_t length)
{
    const int32_t id = H265ParameterSetId(bytes, length);
    if (id < 0)
        return;
    const int32_t slot = nalType == kH265NalVps   ? id
                         : nalType == kH265NalSps ? kVpsIds + id
                                                  : kVpsIds + kSpsIds + id;
    VQBuffer& kept = kept_[slot];
    if (kept.len == length && std::equal(bytes, bytes + length, kept.data))
        return;
    if (!kept.Assign(bytes, length))
        kept.len = 0;
    joinedStale_ = true;
    if (nalType == kH265NalSps) {
        VQSpsInfo info;
        if (videoInfo && ReadH265Sps(bytes, length, &info)) {
            videoInfo->width = info.width;
            videoInfo->height = info.height;
            videoInfoValid = 1;
        }
    }
}

VQData VQPlayerParserH265::parameterSets()
{
    if (joinedStale_) {
        joined_.len = 0;
        for (const VQBuffer& kept : kept_) {
            if (kept.len > 0 && !joined_.Append(kept.data, kept.len)) {
                joined_.len = 0;
                break;
            }
        }
        joinedStale_ = false;
    }
    return joined_.View();
}

int32_t VQPlayerParserH265::assemble(int32_t start, int32_t end)
{
    const uint8_t* frame = input.data + start;
    const int32_t size = end - start;

    // The units up to the first slice segment are not copied: the parameter
    // sets among them are kept, the rest (delimiter, prefix SEI) dropped.
    int32_t sliceAt = -1;
    bool setsMet = false;
    VQNalWalker walker(frame, size);
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        if (unit.header + 1 >= size)
            continue;
        const int32_t type = NalUnitType(kSyntax, frame[unit.header]);
        if (NalIsSlice(kSyntax, type)) {
            sliceAt = unit.at;
            break;
        }
        if (NalIsParameterSet(kSyntax, type)) {
            keepParameterSet(type, frame + unit.at, unit.end - unit.at);
            setsMet = true;
        }
    }

    const VQData rest = sliceAt >= 0 ? VQData{const_cast<uint8_t*>(frame) + sliceAt, size - sliceAt}
                                     : VQData{const_cast<uint8_t*>(frame), size};
    // An IRAP picture, and a picture after new parameter sets, go out with
    // every set kept.
    const bool key = sliceAt >= 0 && NalIsKeySlice(kSyntax, NalUnitType(kSyntax, frame[sliceAt + 3]));
    const bool carry = sliceAt >= 0 && (key || setsMet);
    return JoinFrame(carry ? parameterSets() : VQData{}, VQData{}, rest, kVQParserMaxInput, &output);
}

int32_t VQPlayerParserH265::emit(VQPacket* packet, int32_t start, int32_t end)
{
    markFrameSpan(start, end);
    const int32_t built = assemble(start, end);
    sliceCount = 0;
    frameStart = end;
    input.offset = end;
    if (!built)
        return 0;
    packet->payload = output.View();
    packet->type = ClassifyH265Frame(output.data, output.len);
    return 1;
}

int32_t VQPlayerParserH265::GetFrame(VQPacket* packet)
{
    if (!packet)
        return 0;
    int32_t pos = input.offset;
    int32_t at = 0;
    while (const int32_t code = NextStartCode(input.len, input.data, &pos, &at)) {
        const int32_t type = NalUnitType(kSyntax, static_cast<uint8_t>(code & 0xFF));
        if (type == kH265NalVps || type == kH265NalSps) {
            if (!synchronised)
                frameStart = at;
            synchronised = 1;
        }
        if (!synchronised)
            continue;
        const bool slice = NalIsSlice(kSyntax, type);
        if (at != frameStart && frameHasSlice()) {
            if (slice && at + kStartCodeBytes + kHeaderBytes >= input.len && !endOfInput) {
                // first_slice_segment_in_pic_flag has not arrived yet: look
                // again later.
                pos = at;
                break;
            }
            if (!beginsAccessUnit(type, at)) {
                if (slice)
                    ++sliceCount;
                continue;
            }
            if (emit(packet, frameStart, at))
                return 1;
            // Out of memory: the frame is lost; go on with the next one.
            pos = at;
            continue;
        }
        if (slice)
            ++sliceCount;
    }

    if (!synchronised) {
        keepStartCodeTail();
        return 0;
    }
    input.offset = pos > input.offset ? pos : input.offset;

    // At the end of the input the last frame runs to the end of the data.
    if (endOfInput && frameStart >= 0 && frameStart + kStartCodeBytes + 1 < input.len && frameHasSlice())
        return emit(packet, frameStart, input.len);
    return 0;
}
