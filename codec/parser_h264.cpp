// H.264 frame cutting and parameter-set carrying. A frame is one access
// unit: it ends where a NAL unit that begins the next access unit follows a
// slice (a delimiter, parameter set or SEI, or a slice with first_mb_in_slice
// 0), so the slices of one picture stay together.
#include "codec/parser_h264.h"

#include "codec/frame_classify.h"
#include "codec/h264_sps.h"
#include "codec/nal_units.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <new>

namespace {

constexpr int32_t kStartCodeBytes = 4;

bool isSlice(int32_t nalType)
{
    return nalType == kH264NalSlice || nalType == kH264NalIdrSlice;
}

} // namespace

VQPlayerParserH264::VQPlayerParserH264()
{
    videoInfo.reset(new (std::nothrow) VQVideoFormat());
    if (videoInfo)
        videoInfo->codec = kVQCodecH264;
}

VQPlayerParserH264::~VQPlayerParserH264() = default;

void VQPlayerParserH264::inputDropped()
{
    synchronised = 0;
    sliceCount = 0;
    spsSeen = 0;
}

bool VQPlayerParserH264::beginsAccessUnit(int32_t nalType, int32_t offset) const
{
    switch (nalType) {
    case kH264NalSlice:
    case kH264NalIdrSlice:
        // A slice begins a new picture when first_mb_in_slice is 0 (the
        // ue(v) code of 0 is a single 1 bit).
        return offset + kStartCodeBytes < input.len &&
               (input.data[offset + kStartCodeBytes] & 0x80) != 0;
    case 6: // SEI
    case kH264NalSpsType:
    case kH264NalPpsType:
    case 9: // access unit delimiter
    case 14: // prefix NAL unit
    case 15: // subset SPS
    case 16:
    case 17:
    case 18:
        return true;
    default:
        // Slice data partitions, end of sequence or stream, filler data and
        // extensions stay with the picture they follow.
        return false;
    }
}

bool VQPlayerParserH264::frameHasSlice() const
{
    return sliceCount > 0 || isSlice(nalTypeAt(frameStart));
}

int32_t VQPlayerParserH264::assemble(int32_t start, int32_t end)
{
    const uint8_t* frame = input.data + start;
    const int32_t size = end - start;

    // Walk the NAL units up to the first slice, keeping the first SPS and
    // (once that is closed) the first PPS; the units before the slice are
    // not copied.
    int32_t sliceAt = -1;
    bool spsKept = false;
    bool ppsKept = false;
    VQNalWalker walker(frame, size);
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        if (unit.header >= size)
            break;
        const int32_t type = NalUnitType(VQNalSyntax::H264, frame[unit.header]);
        if (isSlice(type)) {
            sliceAt = unit.at;
            break;
        }
        if (type == kH264NalSpsType && !spsKept) {
            VQSpsInfo info;
            spsKept = true;
            if (KeepH264Sps(&sps, frame + unit.at, unit.end - unit.at, &info) && videoInfo) {
                videoInfo->width = info.width;
                videoInfo->height = info.height;
                videoInfoValid = 1;
            }
        } else if (type == kH264NalPpsType && !ppsKept) {
            ppsKept = true;
            pps.Assign(frame + unit.at, unit.end - unit.at);
        }
    }

    const uint8_t* rest = sliceAt >= 0 ? frame + sliceAt : frame;
    const int32_t restSize = sliceAt >= 0 ? size - sliceAt : size;
    const bool carry = sliceAt >= 0 &&
                       ((rest[3] & 0x1F) == kH264NalIdrSlice ||
                        (spsSeen && ClassifyH264Frame(rest, restSize) == kVQFrameKey));
    spsSeen = 0;

    const VQData restData{const_cast<uint8_t*>(rest), restSize};
    return JoinFrame(carry ? sps.View() : VQData{}, carry ? pps.View() : VQData{}, restData,
                     kVQParserMaxInput, &output);
}

int32_t VQPlayerParserH264::emit(VQPacket* packet, int32_t start, int32_t end)
{
    markFrameSpan(start, end);
    const int32_t built = assemble(start, end);
    sliceCount = 0;
    frameStart = end;
    input.offset = end;
    if (!built)
        return 0;
    packet->payload = output.View();
    packet->type = ClassifyH264Frame(output.data, output.len);
    return 1;
}

int32_t VQPlayerParserH264::GetFrame(VQPacket* packet)
{
    if (!packet)
        return 0;
    int32_t pos = input.offset;
    int32_t at = 0;
    while (const int32_t code = NextStartCode(input.len, input.data, &pos, &at)) {
        const int32_t type = code & 0x1F;

        if (type == kH264NalSpsType) {
            if (!synchronised)
                frameStart = at;
            synchronised = 1;
            spsSeen = 1;
        }
        if (!synchronised)
            continue;
        if (at != frameStart && frameHasSlice()) {
            if (isSlice(type) && at + kStartCodeBytes >= input.len && !endOfInput) {
                // first_mb_in_slice has not arrived yet: look again later.
                pos = at;
                break;
            }
            if (!beginsAccessUnit(type, at)) {
                if (isSlice(type))
                    ++sliceCount;
                continue;
            }
            if (emit(packet, frameStart, at))
                return 1;
            // Out of memory: the frame is lost; go on with the next one.
            pos = at;
            continue;
        }
        if (isSlice(type))
            ++sliceCount;
    }

    if (!synchronised) {
        keepStartCodeTail();
        return 0;
    }
    input.offset = pos > input.offset ? pos : input.offset;

    // At the end of the input the last frame runs to the end of the data.
    if (endOfInput && frameStart >= 0 && frameStart + kStartCodeBytes <= input.len &&
        frameHasSlice())
        return emit(packet, frameStart, input.len);
    return 0;
}
