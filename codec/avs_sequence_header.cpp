// AVS sequence_header() up to low_delay.
#include "codec/avs_sequence_header.h"

#include "foundation/bit_reader.h"

namespace {

// Parses the sequence header's fields in bitstream order, where a read whose result is dropped
// still moves the reader to the next field. The values collect in a local record, and the caller's
// header is written only after all checks pass, so a failed read leaves it unchanged.
constexpr uint32_t kSequenceHeaderCode = 0x1B0;

} // namespace

int32_t AvsFrameRate(int32_t frameRateCode)
{
    switch (frameRateCode) {
    case 1:
    case 2:
        return 24;
    case 4:
    case 5:
        return 30;
    case 6:
        return 50;
    case 7:
    case 8:
        return 60;
    default:
        return 25;
    }
}

int32_t ReadAvsSequenceHeader(const uint8_t* bytes, int32_t length, VQAvsSequenceHeader* header)
{
    if (!header)
        return 0;
    VQBitReader r(bytes, length);
    if (r.ReadBits(32) != kSequenceHeaderCode)
        return 0;
    VQAvsSequenceHeader h;
    h.profile = static_cast<int32_t>(r.ReadBits(8));
    h.level = static_cast<int32_t>(r.ReadBits(8));
    h.progressive = static_cast<int32_t>(r.ReadBit());
    h.width = static_cast<int32_t>(r.ReadBits(14));
    h.height = static_cast<int32_t>(r.ReadBits(14));
    h.chromaFormat = static_cast<int32_t>(r.ReadBits(2));
    h.samplePrecision = static_cast<int32_t>(r.ReadBits(3));
    h.aspectRatio = static_cast<int32_t>(r.ReadBits(4));
    h.frameRateCode = static_cast<int32_t>(r.ReadBits(4));
    const uint32_t bitRateLower = r.ReadBits(18);
    r.ReadBit(); // marker
    const uint32_t bitRateUpper = r.ReadBits(12);
    h.lowDelay = static_cast<int32_t>(r.ReadBit());
    // One overrun test after the last read covers all the fields above.
    if (r.Overrun() || h.width == 0 || h.height == 0)
        return 0;
    // The low 18 bits come first in the stream: lower 5 with upper 1 gives 262149. The 30 bits
    // together cannot turn int32_t negative.
    h.bitRate = static_cast<int32_t>((bitRateUpper << 18) | bitRateLower);
    h.frameRate = AvsFrameRate(h.frameRateCode);
    *header = h;
    return 1;
}
