// NAL-unit walking and rewriting shared by the H.264 and H.265 code.
#include "codec/nal_units.h"

#include "codec/start_code.h"
#include "foundation/media_records.h"

#include <cstring>
#include <initializer_list>

namespace {

// Splits H.264 and H.265 byte strings into units and rewrites frames between the length-prefixed
// and start-code forms. The type tests decide which units count as slices, key slices or parameter
// sets, and the conversion relies on them to choose what to keep and where the stream's parameter
// sets go. It runs over a frame twice: the first pass checks the lengths and looks for a key
// slice, the second copies units without checking the lengths again. Output buffers belong to the
// caller and grow as needed.
constexpr uint8_t kStartCodePrefix[3] = {0, 0, 1};
constexpr int32_t kH264Slice = 1;
constexpr int32_t kH264IdrSlice = 5;
constexpr int32_t kH264Sps = 7;
constexpr int32_t kH264Pps = 8;
constexpr int32_t kH265FirstIrap = 16;
constexpr int32_t kH265LastIrap = 23;
constexpr int32_t kH265LastVcl = 31;
constexpr int32_t kH265Vps = 32;
constexpr int32_t kH265Pps = 34;
constexpr int32_t kH265Delimiter = 35;

} // namespace

bool NalIsSlice(VQNalSyntax syntax, int32_t type)
{
    if (syntax == VQNalSyntax::H264)
        return type == kH264Slice || type == kH264IdrSlice;
    return type >= 0 && type <= kH265LastVcl;
}

bool NalIsKeySlice(VQNalSyntax syntax, int32_t type)
{
    if (syntax == VQNalSyntax::H264)
        return type == kH264IdrSlice;
    return type >= kH265FirstIrap && type <= kH265LastIrap;
}

bool NalIsParameterSet(VQNalSyntax syntax, int32_t type)
{
    if (syntax == VQNalSyntax::H264)
        return type == kH264Sps || type == kH264Pps;
    return type >= kH265Vps && type <= kH265Pps;
}

int32_t NextNalUnit(const uint8_t* bytes, int32_t size, int32_t* pos, VQNalUnit* unit)
{
    if (!bytes || !pos || !unit || *pos < 0 || *pos >= size)
        return 0;
    int32_t found = 0;
    if (!FindStartCode(size - *pos, bytes + *pos, &found))
        return 0;
    const int32_t start = *pos + found;
    const int32_t header = start + 3;
    int32_t next = 0;
    // The search resumes after this unit's own start code, so it finds the next one. For 00 00 01
    // 67 AA 00 00 01 68 the first call gives at 0, header 3 and end 5, and leaves *pos at 5.
    const int32_t end = FindStartCode(size - header, bytes + header, &next) ? header + next : size;
    unit->at = start;
    unit->header = header;
    unit->end = end;
    *pos = end;
    return 1;
}

VQNalWalker::VQNalWalker(const uint8_t* bytes, int32_t size) : bytes_(bytes), size_(size > 0 ? size : 0)
{
    int32_t found = 0;
    // The walker keeps the pointer, so the bytes must outlive it. Holding the next start code's
    // position means each Next searches only for the one after it.
    next_ = bytes_ && FindStartCode(size_, bytes_, &found) != 0 ? found : -1;
}

bool VQNalWalker::Next(VQNalUnit* unit)
{
    if (next_ < 0)
        return false;
    unit->at = next_;
    unit->header = next_ + 3;
    int32_t found = 0;
    const int32_t rest = size_ - unit->header;
    if (FindStartCode(rest, bytes_ + unit->header, &found) != 0) {
        next_ = unit->header + found;
        unit->end = next_;
    } else {
        next_ = -1;
        unit->end = size_;
    }
    return true;
}

int32_t RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out, int32_t capacity)
{
    int32_t written = 0;
    int zeros = 0;
    for (int32_t i = 0; i < length && written < capacity; ++i) {
        const uint8_t b = in[i];
        // The count restarts after a dropped 03, so 00 00 03 00 00 03 comes out as four zero
        // bytes.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[written++] = b;
    }
    return written;
}

int32_t ReserveGrowing(VQBuffer* buffer, int32_t n, int32_t maxBytes)
{
    if (n <= buffer->capacity && buffer->data)
        return 1;
    // Doubling is done in 64 bits so it cannot overflow. With capacity 1000 and n 1200, a maxBytes
    // of 4000 reserves 2000, while a maxBytes of 1500 reserves just the 1200 needed.
    int64_t grown = static_cast<int64_t>(buffer->capacity) * 2;
    if (grown < n)
        grown = n;
    if (grown > maxBytes)
        grown = n;
    return buffer->Reserve(static_cast<int32_t>(grown));
}

int32_t JoinFrame(VQData first, VQData second, VQData rest, int32_t maxBytes, VQBuffer* out)
{
    // The parts must not lie inside out: growing it may move its storage, and memcpy does not
    // allow overlap.
    const int64_t total = static_cast<int64_t>(first.len) + second.len + rest.len;
    if (total > INT32_MAX || !ReserveGrowing(out, static_cast<int32_t>(total), maxBytes)) {
        out->len = 0;
        return 0;
    }
    uint8_t* at = out->data;
    for (const VQData& part : {first, second, rest}) {
        if (part.len > 0)
            std::memcpy(at, part.data, static_cast<size_t>(part.len));
        at += part.len;
    }
    out->len = static_cast<int32_t>(total);
    return 1;
}

namespace {

// Whether the length-prefixed units of the frame add up, and whether one of
// them is a key slice.
bool scanLengthPrefixed(VQNalSyntax syntax, VQData frame, int32_t lengthSize, bool* key)
{
    *key = false;
    int32_t at = 0;
    while (frame.len - at >= lengthSize) {
        uint32_t unitLength = 0;
        for (int32_t k = 0; k < lengthSize; ++k)
            unitLength = (unitLength << 8) | frame.data[at + k];
        at += lengthSize;
        // The comparison is unsigned, so a four-byte length with its top bit set is rejected
        // rather than turning negative. With 10 bytes and a four-byte length, 6 remain, and a
        // length of 7 fails. Leftover bytes too few to hold a length are ignored.
        if (unitLength > static_cast<uint32_t>(frame.len - at))
            return false;
        if (unitLength > 0 && NalIsKeySlice(syntax, NalUnitType(syntax, frame.data[at])))
            *key = true;
        at += static_cast<int32_t>(unitLength);
    }
    return true;
}

} // namespace

int32_t NalLengthPrefixedToStartCodes(VQNalSyntax syntax, VQData frame, int32_t lengthSize,
                                      VQData keyPrefix, int32_t type,
                                      int32_t (*classify)(const uint8_t*, int32_t), VQBuffer* out)
{
    if ((lengthSize != 1 && lengthSize != 2 && lengthSize != 4) || frame.len <= lengthSize)
        return type;
    const bool h264 = syntax == VQNalSyntax::H264;
    bool key = false;
    if (!scanLengthPrefixed(syntax, frame, lengthSize, &key)) {
        // The lengths do not add up: the frame goes out as stored.
        out->len = 0;
        return type;
    }
    // H.265 keeps the frame's own parameter sets, after the configuration's,
    // so that sets sent in the stream replace those of the record.
    if (!h264 && key && keyPrefix.len > 0) {
        // For H.265 the key slice found by the scan puts the prefix ahead of all the frame's
        // units, not just ahead of that slice.
        out->Append(keyPrefix.data, keyPrefix.len);
        type = kVQFrameKey;
    }
    const uint8_t* bytes = frame.data;
    int32_t at = 0;
    while (frame.len - at >= lengthSize) {
        uint32_t unitLength = 0;
        for (int32_t k = 0; k < lengthSize; ++k)
            unitLength = (unitLength << 8) | bytes[at + k];
        at += lengthSize;
        const uint8_t* unit = bytes + at;
        // The cast and the step past the unit depend on the scan having accepted every length.
        const int32_t n = static_cast<int32_t>(unitLength);
        at += n;
        if (n == 0)
            continue;
        const int32_t nalType = NalUnitType(syntax, unit[0]);
        // H.264 parameter sets inside the frame are dropped here, so those in the output come from
        // keyPrefix.
        if (h264 ? !NalIsSlice(syntax, nalType) : nalType == kH265Delimiter)
            continue;
        // A failed append leaves those bytes out; the frame still goes out.
        if (h264 && NalIsKeySlice(syntax, nalType) && keyPrefix.len > 0) {
            out->Append(keyPrefix.data, keyPrefix.len);
            type = kVQFrameKey;
        }
        // If the start code fits but the unit does not, going back to this length removes the
        // start code left without a unit.
        const int32_t before = out->len;
        if (!out->Append(kStartCodePrefix, 3) || !out->Append(unit, n))
            out->len = before;
        // H.264 is classified again after each unit written, over everything in out so far, so the
        // last call decides the type.
        if (h264 && classify)
            type = classify(out->data, out->len);
    }
    if (!h264 && classify && out->len > 0) {
        // H.265 is classified once over the whole output, and a result of 0 keeps the type already
        // chosen.
        const int32_t told = classify(out->data, out->len);
        if (told != 0)
            type = told;
    }
    return type;
}
