// Frame classifiers. Each reads the start code and the header fields that
// carry the picture or slice coding type.
#include "codec/frame_classify.h"

#include "codec/nal_units.h"
#include "foundation/bit_reader.h"
#include "foundation/media_records.h"

namespace {

// The byte after the start code comes first: some values settle a key frame alone, otherwise a bit
// reader goes on to the coding type.
constexpr uint32_t kAvsSequenceHeader = 0xB0;
constexpr uint32_t kAvsIPicture = 0xB3;
constexpr int32_t kAvsBroadcastingProfile = 0x48;
constexpr uint32_t kH264NalSps = 7;
constexpr uint32_t kMpeg4Vop = 0xB6;

// Reads the 32-bit start code; the code byte, or -1 when the bytes do not
// begin with 00 00 01.
int32_t readCodeByte(VQBitReader& reader)
{
    const uint32_t word = reader.ReadBits(32);
    // The bytes 00 00 01 B3 read as 0x000001B3, so shifting out the code leaves 1; a four-byte
    // start code 00 00 00 01 leaves 0 and is refused.
    if (reader.Overrun() || (word >> 8) != 1)
        return -1;
    return static_cast<int32_t>(word & 0xFF);
}

} // namespace

int32_t ClassifyAvsFrame(const uint8_t* bytes, int32_t length, int32_t profile)
{
    VQBitReader reader(bytes, length);
    const int32_t code = readCodeByte(reader);
    if (code < 0)
        return kVQFrameUnclassified;
    if (code == kAvsSequenceHeader || code == kAvsIPicture)
        return kVQFrameKey;
    // Any other code is read as a PB picture header, which takes at least 7 bytes, or 8 with the
    // broadcasting profile.
    reader.ReadBits(16); // bbv_delay
    if (profile == kAvsBroadcastingProfile)
        reader.ReadBits(8); // marker, bbv_delay extension
    const uint32_t codingType = reader.ReadBits(2);
    if (reader.Overrun())
        return kVQFrameUnclassified;
    return codingType == 1 ? kVQFramePredicted : kVQFrameBidir;
}

int32_t ClassifyH264Frame(const uint8_t* bytes, int32_t length)
{
    VQBitReader reader(bytes, length);
    const int32_t code = readCodeByte(reader);
    if (code < 0)
        return kVQFrameUnclassified;
    if ((static_cast<uint32_t>(code) & 0x1F) == kH264NalSps)
        return kVQFrameKey;
    // Any other NAL unit is read as a slice header. After 00 00 01 65, the byte 0x88 splits into 1
    // and 0001000: first macroblock 0, slice type 7, a key frame.
    reader.ReadUE(); // first_mb_in_slice
    const uint32_t sliceType = reader.ReadUE();
    if (reader.Overrun())
        return kVQFrameUnclassified;
    // Types 5 to 9 repeat 0 to 4 for pictures whose slices all share one type; B, SP and SI slices
    // fall to the default.
    switch (sliceType) {
    case 2:
    case 7:
        return kVQFrameKey;
    case 0:
    case 5:
        return kVQFramePredicted;
    default:
        return kVQFrameBidir;
    }
}

int32_t ClassifyMpeg4Frame(const uint8_t* bytes, int32_t length)
{
    VQBitReader reader(bytes, length);
    const int32_t code = readCodeByte(reader);
    if (code < 0)
        return kVQFrameUnclassified;
    // A frame that opens with another start code, such as a sequence header, counts as key without
    // its coding type being read.
    if (static_cast<uint32_t>(code) != kMpeg4Vop)
        return kVQFrameKey;
    const uint32_t codingType = reader.ReadBits(2);
    if (reader.Overrun())
        return kVQFrameUnclassified;
    switch (codingType) {
    case 0:
        return kVQFrameKey;
    case 1:
        return kVQFramePredicted;
    default:
        return kVQFrameBidir;
    }
}

int32_t ClassifyH265Frame(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length < 5 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1)
        return kVQFrameUnclassified;
    // The first picture's unit type decides: IRAP pictures start a decode,
    // sub-layer non-reference pictures (even types below 16) may be left
    // out, every other picture is a reference.
    VQNalWalker walker(bytes, length);
    VQNalUnit unit;
    while (walker.Next(&unit)) {
        if (unit.header >= length)
            break;
        const int32_t type = NalUnitType(VQNalSyntax::H265, bytes[unit.header]);
        if (!NalIsSlice(VQNalSyntax::H265, type))
            continue;
        if (NalIsKeySlice(VQNalSyntax::H265, type))
            return kVQFrameKey;
        return type < 16 && type % 2 == 0 ? kVQFrameBidir : kVQFramePredicted;
    }
    return kVQFrameUnclassified;
}
