// Length-prefix to start-code conversion and key-frame prefixes.
#include "codec/stored_frame_filter.h"

#include "codec/frame_classify.h"
#include "foundation/media_records.h"

namespace {

constexpr uint8_t kStartCodePrefix[3] = {0, 0, 1};
constexpr int32_t kH264NalSliceNonIdr = 1;
constexpr int32_t kH264NalSliceIdr = 5;

} // namespace

int32_t LengthPrefixedToStartCodes(VQData frame, int32_t lengthSize, VQData keyPrefix,
                                   int32_t type, VQBuffer* out)
{
    // A frame that is no longer than one length field has no room for a unit, so it is left to the
    // caller unconverted.
    if ((lengthSize != 1 && lengthSize != 2 && lengthSize != 4) || frame.len <= lengthSize)
        return type;
    const uint8_t* bytes = frame.data;
    const int32_t size = frame.len;
    // Kept apart because type is replaced as slices are written, while a frame with bad lengths
    // must go back with the type it came with.
    const int32_t storedType = type;
    int32_t at = 0;
    while (size - at >= lengthSize) {
        uint32_t unitLength = 0;
        for (int32_t k = 0; k < lengthSize; ++k)
            unitLength = (unitLength << 8) | bytes[at + k];
        at += lengthSize;
        // Compared as unsigned, since a four-byte length such as FF FF FF FF would turn negative
        // as int32_t and pass the test.
        if (unitLength > static_cast<uint32_t>(size - at)) {
            // The lengths do not add up: the frame goes out as stored.
            out->len = 0;
            return storedType;
        }
        const uint8_t* unit = bytes + at;
        const int32_t n = static_cast<int32_t>(unitLength);
        at += n;
        // An empty unit has no header byte; unit[0] would belong to the next length or lie past
        // the frame.
        if (n == 0)
            continue;
        const int32_t nalType = unit[0] & 0x1F;
        if (nalType != kH264NalSliceNonIdr && nalType != kH264NalSliceIdr)
            continue;
        // A failed append leaves those bytes out; the frame still goes out.
        if (nalType == kH264NalSliceIdr && keyPrefix.len > 0) {
            out->Append(keyPrefix.data, keyPrefix.len);
            type = kVQFrameKey;
        }
        // Taken after the key prefix, so a failed append removes a lone start code or partial
        // slice but keeps the prefix.
        const int32_t before = out->len;
        if (!out->Append(kStartCodePrefix, 3) || !out->Append(unit, n))
            out->len = before;
        type = ClassifyH264Frame(out->data, out->len);
    }
    return type;
}

void PrefixKeyFrame(VQData frame, VQData keyPrefix, VQBuffer* out)
{
    if (!out->Append(keyPrefix.data, keyPrefix.len))
        return;
    // Emptying out keeps a prefix without its frame from being taken for a picture.
    if (!out->Append(frame.data, frame.len))
        out->len = 0;
}
