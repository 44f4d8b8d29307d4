// H.264 frame cutting and parameter-set carrying. A frame is one access
// unit: it ends where a NAL unit that begins the next access unit follows a
// slice (a delimiter, parameter set or SEI, or a slice with first_mb_in_slice
// 0), so the slices of one picture stay together; a first field and the
// second field of the same frame (same frame_num, opposite parity, same
// reference kind, no new IDR picture) make one frame, as decoders take them.
#include "codec/parser_h264.h"

#include "codec/frame_classify.h"
#include "codec/nal_units.h"
#include "codec/start_code.h"
#include "foundation/codec_id.h"

#include <cstring>
#include <new>

namespace {

constexpr int32_t kStartCodeBytes = 4;
// Bytes of a slice NAL unit enough for the header fields the parser reads.
constexpr int32_t kSliceHeaderBytes = 64;

bool isSlice(int32_t nalType)
{
    return nalType == kH264NalSlice || nalType == kH264NalIdrSlice;
}

bool isParameterSet(int32_t nalType)
{
    return nalType == kH264NalSpsType || nalType == kH264NalPpsType;
}

// Whether the SEI unit [start, end) of frame holds a recovery point
// (payload type 6): a decoder that starts at a key frame other than an IDR
// picture needs it to show pictures at all.
bool holdsRecoveryPoint(const uint8_t* frame, int32_t start, int32_t end)
{
    uint8_t payload[64];
    const int32_t n = RemoveEmulationPrevention(frame + start + kStartCodeBytes,
                                                end - start - kStartCodeBytes, payload,
                                                static_cast<int32_t>(sizeof payload));
    int32_t at = 0;
    while (at < n && payload[at] != 0x80) { // the trailing bits end the messages
        int32_t type = 0;
        while (at < n && payload[at] == 0xFF)
            type += payload[at++];
        if (at >= n)
            return false;
        type += payload[at++];
        int32_t size = 0;
        while (at < n && payload[at] == 0xFF)
            size += payload[at++];
        if (at >= n)
            return false;
        size += payload[at++];
        if (type == 6)
            return true;
        at += size;
    }
    return false;
}

// The units a frame keeps from before its first slice: parameter sets (when
// it carries none of the stored ones) and recovery points.
bool keptBeforeSlice(const uint8_t* frame, const VQNalUnit& unit, bool carry)
{
    const int32_t type = frame[unit.header] & 0x1F;
    if (type == 6)
        return holdsRecoveryPoint(frame, unit.at, unit.end);
    return !carry && isParameterSet(type);
}

// Grows buffer to hold n bytes, doubling so that frames of growing size do
// not reallocate every time.
int32_t reserveGrowing(VQBuffer& buffer, int32_t n)
{
    if (n <= buffer.capacity && buffer.data)
        return 1;
    int64_t grown = static_cast<int64_t>(buffer.capacity) * 2;
    if (grown < n)
        grown = n;
    if (grown > kVQParserMaxInput)
        grown = n;
    return buffer.Reserve(static_cast<int32_t>(grown));
}

} // namespace

VQPlayerParserH264::VQPlayerParserH264()
{
    videoInfo.reset(new (std::nothrow) VQVideoFormat());
    if (videoInfo)
        videoInfo->codec = kVQCodecH264;
    sets_.reset(new (std::nothrow) ParameterSets());
    if (!sets_)
        videoInfo.reset();
}

VQPlayerParserH264::~VQPlayerParserH264() = default;

void VQPlayerParserH264::inputDropped()
{
    synchronised = 0;
    sliceCount = 0;
    pendingSet_ = -1;
    cutCandidate_ = -1;
    picture_ = Picture();
}

int32_t VQPlayerParserH264::DiscardConsumed()
{
    const int32_t shift = frameStart;
    if (!VQPlayerParserBase::DiscardConsumed())
        return 0;
    if (shift > 0) {
        if (pendingSet_ >= 0)
            pendingSet_ = pendingSet_ >= shift ? pendingSet_ - shift : -1;
        if (cutCandidate_ >= 0)
            cutCandidate_ = cutCandidate_ >= shift ? cutCandidate_ - shift : -1;
    }
    return 1;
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

bool VQPlayerParserH264::sliceHeaderReady(int32_t offset) const
{
    if (endOfInput || offset + kSliceHeaderBytes <= input.len)
        return true;
    // A slice shorter than the header bytes is whole once a start code follows.
    int32_t found = 0;
    const int32_t after = offset + kStartCodeBytes;
    return FindStartCode(input.len - after, input.data + after, &found) != 0;
}

bool VQPlayerParserH264::readSlice(int32_t offset, VQSliceHeader* slice) const
{
    int32_t length = input.len - offset;
    if (length > kSliceHeaderBytes)
        length = kSliceHeaderBytes;
    return ReadH264SliceHeader(input.data + offset, length, sets_->ppsTable, sets_->spsTable,
                               slice) != 0;
}

void VQPlayerParserH264::storeParameterSet(int32_t start, int32_t end)
{
    const uint8_t* unit = input.data + start;
    const int32_t size = end - start;
    if (size < kStartCodeBytes)
        return;
    ParameterSets& sets = *sets_;
    if ((unit[3] & 0x1F) == kH264NalSpsType) {
        VQSpsInfo info;
        if (!ReadH264Sps(unit, size, &info) || !sets.spsBytes[info.id].Assign(unit, size))
            return;
        sets.sps[info.id] = info;
        sets.spsTable[info.id] = &sets.sps[info.id];
        if (videoInfo) {
            videoInfo->width = info.width;
            videoInfo->height = info.height;
            videoInfoValid = 1;
        }
        return;
    }
    VQPpsInfo info;
    if (!ReadH264Pps(unit, size, &info) || !sets.ppsBytes[info.id].Assign(unit, size))
        return;
    sets.pps[info.id] = info;
    sets.ppsTable[info.id] = &sets.pps[info.id];
}

void VQPlayerParserH264::noteFirstSlice(int32_t offset)
{
    picture_ = Picture();
    VQSliceHeader slice;
    if (!readSlice(offset, &slice))
        return;
    const VQSpsInfo& sps = *sets_->spsTable[sets_->ppsTable[slice.ppsId]->spsId];
    picture_.known = true;
    picture_.unpairedField = slice.fieldPic != 0;
    picture_.slice = slice;
    picture_.count = poc_.Next(sps, slice);
    picture_.reorderDepth = H264ReorderDepth(sps);
}

bool VQPlayerParserH264::joinsAsSecondField(int32_t offset)
{
    if (!picture_.known || !picture_.unpairedField)
        return false;
    VQSliceHeader second;
    if (!readSlice(offset, &second))
        return false;
    const VQSliceHeader& first = picture_.slice;
    const bool sameIdr = second.nalType != kH264NalIdrSlice ||
                         (first.nalType == kH264NalIdrSlice && first.idrPicId == second.idrPicId);
    if (!second.fieldPic || second.frameNum != first.frameNum ||
        second.bottomField == first.bottomField ||
        (second.nalRefIdc != 0) != (first.nalRefIdc != 0) || !sameIdr)
        return false;
    const VQSpsInfo& sps = *sets_->spsTable[sets_->ppsTable[second.ppsId]->spsId];
    const int64_t count = poc_.Next(sps, second);
    if (count < picture_.count)
        picture_.count = count;
    picture_.unpairedField = false;
    return true;
}

int32_t VQPlayerParserH264::assemble(int32_t start, int32_t end)
{
    const uint8_t* frame = input.data + start;
    const int32_t size = end - start;

    int32_t sliceAt = -1;
    int32_t pos = 0;
    VQNalUnit unit;
    while (NextNalUnit(frame, size, &pos, &unit)) {
        if (isSlice(frame[unit.header] & 0x1F)) {
            sliceAt = unit.at;
            break;
        }
    }

    const uint8_t* rest = sliceAt >= 0 ? frame + sliceAt : frame;
    const int32_t restSize = sliceAt >= 0 ? size - sliceAt : size;
    // Every key frame carries the parameter sets, IDR or not and whether or
    // not the stream repeated them before it: each is a place where a seek
    // may start decoding.
    const bool carry = sliceAt >= 0 &&
                       ((rest[3] & 0x1F) == kH264NalIdrSlice ||
                        ClassifyH264Frame(rest, restSize) == kVQFrameKey);

    // The units before the first slice are left out but for those a decoder
    // still needs (keptBeforeSlice).
    const ParameterSets& sets = *sets_;
    int32_t headers = 0;
    if (carry) {
        for (const VQBuffer& sps : sets.spsBytes)
            headers += sps.len;
        for (const VQBuffer& pps : sets.ppsBytes)
            headers += pps.len;
    }
    pos = 0;
    while (sliceAt > 0 && NextNalUnit(frame, sliceAt, &pos, &unit))
        if (keptBeforeSlice(frame, unit, carry))
            headers += unit.end - unit.at;
    if (!reserveGrowing(output, headers + restSize)) {
        output.len = 0;
        return 0;
    }
    uint8_t* out = output.data;
    auto append = [&out](const uint8_t* bytes, int32_t n) {
        if (n > 0)
            std::memcpy(out, bytes, static_cast<size_t>(n));
        out += n;
    };
    if (carry) {
        for (const VQBuffer& sps : sets.spsBytes)
            append(sps.data, sps.len);
        for (const VQBuffer& pps : sets.ppsBytes)
            append(pps.data, pps.len);
    }
    pos = 0;
    while (sliceAt > 0 && NextNalUnit(frame, sliceAt, &pos, &unit))
        if (keptBeforeSlice(frame, unit, carry))
            append(frame + unit.at, unit.end - unit.at);
    const uint8_t* slice = out;
    append(rest, restSize);
    output.len = static_cast<int32_t>(out - output.data);
    // A frame that keeps in-band parameter sets is of its slice's type.
    outputType_ = ClassifyH264Frame(carry ? output.data : slice,
                                    carry ? output.len : restSize);
    return 1;
}

int32_t VQPlayerParserH264::emit(VQPacket* packet, int32_t start, int32_t end)
{
    if (pendingSet_ >= 0 && pendingSet_ < end) {
        storeParameterSet(pendingSet_, end);
        pendingSet_ = -1;
    }
    lastOrder_ = VQFrameOrder();
    if (picture_.known) {
        lastOrder_.valid = 1;
        lastOrder_.newEpoch = picture_.slice.nalType == kH264NalIdrSlice;
        lastOrder_.count = picture_.count;
        lastOrder_.reorderDepth = picture_.reorderDepth;
    }
    picture_ = Picture();
    cutCandidate_ = -1;
    markFrameSpan(start, end);
    const int32_t built = assemble(start, end);
    sliceCount = 0;
    frameStart = end;
    input.offset = end;
    if (!built)
        return 0;
    packet->payload = output.View();
    packet->type = outputType_;
    return 1;
}

int32_t VQPlayerParserH264::GetFrame(VQPacket* packet)
{
    if (!packet || !sets_)
        return 0;
    int32_t pos = input.offset;
    int32_t at = 0;
    while (const int32_t code = NextStartCode(input.len, input.data, &pos, &at)) {
        const int32_t type = code & 0x1F;
        if (pendingSet_ >= 0 && pendingSet_ < at) {
            storeParameterSet(pendingSet_, at);
            pendingSet_ = -1;
        }

        if (type == kH264NalSpsType) {
            if (!synchronised)
                frameStart = at;
            synchronised = 1;
        }
        if (!synchronised)
            continue;
        if (isParameterSet(type))
            pendingSet_ = at;
        const bool slice = isSlice(type);
        if (slice && !sliceHeaderReady(at)) {
            // The slice header has not all arrived yet: look again later.
            pos = at;
            break;
        }
        if (at != frameStart && frameHasSlice()) {
            const bool begins = beginsAccessUnit(type, at);
            if (cutCandidate_ < 0 && begins && picture_.unpairedField)
                cutCandidate_ = at; // decided by the next picture's first slice
            if (cutCandidate_ >= 0) {
                if (!slice || !begins)
                    continue;
                if (joinsAsSecondField(at)) {
                    cutCandidate_ = -1;
                    ++sliceCount;
                    continue;
                }
                const int32_t cut = cutCandidate_;
                if (emit(packet, frameStart, cut))
                    return 1;
                pos = cut;
                continue;
            }
            if (!begins) {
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
        if (slice) {
            if (sliceCount == 0 && !picture_.known)
                noteFirstSlice(at);
            ++sliceCount;
        }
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
