// H.265 sequence parameter set (up to the conformance window) and parameter
// set ids.
#include "codec/h265_headers.h"

#include "codec/nal_units.h"
#include "foundation/bit_reader.h"

namespace {

// Gets the displayed picture size from an H.265 SPS, and the id from a VPS, SPS or PPS, without
// reading the rest of the unit. The start code and unit type are checked first. For an SPS or PPS
// the payload is then copied to a fixed stack buffer without its emulation-prevention bytes and
// read field by field. Both entry points reach an SPS id through the same helper. A field's
// position depends on the ones before it, so values nobody needs must still be read and dropped.
constexpr int64_t kMaxDimension = 65536;
// The fields up to the conformance window fit well within this.
constexpr int32_t kMaxPayload = 1024;
constexpr uint32_t kMaxSubLayers = 7;
constexpr int32_t kUnitHeader = 5; // 00 00 01 and the two header bytes

// profile_tier_level(1, maxSubLayersMinus1): walked over.
void skipProfileTierLevel(VQBitReader& r, uint32_t maxSubLayersMinus1)
{
    r.ReadBits(32); // profile space, tier, profile idc, 24 compatibility flags
    r.ReadBits(32); // 8 compatibility flags, 4 source flags, 20 constraint bits
    r.ReadBits(24); // 24 more constraint bits
    r.ReadBits(8);  // general_level_idc
    bool profile[kMaxSubLayers] = {};
    bool level[kMaxSubLayers] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = r.ReadBit() != 0;
        level[i] = r.ReadBit() != 0;
    }
    // Once there is a sub-layer the flag pairs are padded to eight, 16 bits in all: with 2
    // sub-layers, 4 flag bits and 6 x 2 reserved bits.
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i)
            r.ReadBits(2); // reserved_zero_2bits
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        // A present sub-layer profile takes 88 bits and its level byte comes right after it, so
        // both flags must be known before this loop starts.
        if (profile[i]) {
            r.ReadBits(32);
            r.ReadBits(32);
            r.ReadBits(24);
        }
        if (level[i])
            r.ReadBits(8);
    }
}

bool isUnit(const uint8_t* bytes, int32_t length, int32_t type)
{
    return bytes && length >= kUnitHeader && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 &&
           NalUnitType(VQNalSyntax::H265, bytes[3]) == type;
}

// The SPS fields up to its id; false when they cannot be read.
bool readSpsStart(VQBitReader& r, uint32_t* id)
{
    r.ReadBits(4); // sps_video_parameter_set_id
    const uint32_t maxSubLayersMinus1 = r.ReadBits(3);
    r.ReadBit(); // sps_temporal_id_nesting_flag
    if (maxSubLayersMinus1 >= kMaxSubLayers)
        return false;
    skipProfileTierLevel(r, maxSubLayersMinus1);
    *id = r.ReadUE();
    return !r.Overrun() && *id <= 15;
}

} // namespace

int32_t ReadH265Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info)
{
    if (!info || !isUnit(bytes, length, kH265NalSps))
        return 0;
    uint8_t payload[kMaxPayload];
    VQBitReader r(payload, RemoveEmulationPrevention(bytes + kUnitHeader, length - kUnitHeader,
                                                     payload, kMaxPayload));
    uint32_t id = 0;
    if (!readSpsStart(r, &id))
        return 0;
    const uint32_t chroma = r.ReadUE();
    if (chroma > 3)
        return 0;
    const uint32_t separatePlanes = chroma == 3 ? r.ReadBit() : 0;
    const int64_t codedWidth = r.ReadUE();
    const int64_t codedHeight = r.ReadUE();
    int64_t window[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (r.ReadBit())
        for (int64_t& w : window)
            w = r.ReadUE();
    // One overrun test here covers all the reads above, and info is written only after the last
    // check has passed.
    if (r.Overrun() || codedWidth > kMaxDimension || codedHeight > kMaxDimension)
        return 0;
    // Window offsets count chroma samples.
    const uint32_t arrayType = separatePlanes ? 0 : chroma;
    const int64_t unitX = (arrayType == 1 || arrayType == 2) ? 2 : 1;
    const int64_t unitY = arrayType == 1 ? 2 : 1;
    // The sums are done in 64 bits so that large offsets cannot wrap. In 4:2:0, a coded height of
    // 1088 with a bottom offset of 4 gives 1088 - 2 x 4 = 1080.
    const int64_t width = codedWidth - unitX * (window[0] + window[1]);
    const int64_t height = codedHeight - unitY * (window[2] + window[3]);
    if (width < 1 || height < 1)
        return 0;
    info->width = static_cast<int32_t>(width);
    info->height = static_cast<int32_t>(height);
    info->cropLeft = static_cast<int32_t>(unitX * window[0]);
    info->cropTop = static_cast<int32_t>(unitY * window[2]);
    return 1;
}

int32_t H265ParameterSetId(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length < kUnitHeader + 1 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1)
        return -1;
    const int32_t type = NalUnitType(VQNalSyntax::H265, bytes[3]);
    // The VPS id is the upper four bits of the first payload byte (0x1C gives 1), which is why the
    // length check asks for one byte beyond the header.
    if (type == kH265NalVps)
        return bytes[kUnitHeader] >> 4;
    uint8_t payload[kMaxPayload];
    VQBitReader r(payload, RemoveEmulationPrevention(bytes + kUnitHeader, length - kUnitHeader,
                                                     payload, kMaxPayload));
    uint32_t id = 0;
    if (type == kH265NalSps)
        return readSpsStart(r, &id) ? static_cast<int32_t>(id) : -1;
    if (type == kH265NalPps) {
        id = r.ReadUE();
        return r.Overrun() || id > 63 ? -1 : static_cast<int32_t>(id);
    }
    return -1;
}
