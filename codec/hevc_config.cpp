// HEVCDecoderConfigurationRecord: header fields and the parameter-set
// arrays, turned into start-code form.
#include "codec/hevc_config.h"

#include "codec/h265_headers.h"
#include "codec/nal_units.h"
#include "foundation/bit_reader.h"

namespace {

// Reads the profile, level and length size from fixed places in the record, then walks its arrays
// of units. Parameter sets are gathered behind start codes in one buffer, and the first SPS is
// also copied to its own. Both buffers are emptied before the input is checked, so a rejected
// record leaves no sets from an earlier call.
constexpr uint8_t kStartCodePrefix[3] = {0x00, 0x00, 0x01};
constexpr int32_t kFixedBytes = 22; // up to numOfArrays

} // namespace

int32_t ReadHevcConfig(const uint8_t* bytes, int32_t length, VQHevcConfig* config)
{
    if (!config)
        return 0;
    config->parameterSets.len = 0;
    config->sps.len = 0;
    if (!bytes || length < kFixedBytes + 1)
        return 0;
    VQBitReader r(bytes, length);
    config->version = static_cast<int32_t>(r.ReadBits(8));
    r.ReadBits(3); // general_profile_space, general_tier_flag
    config->profile = static_cast<int32_t>(r.ReadBits(5));
    r.SeekByte(12);
    config->level = static_cast<int32_t>(r.ReadBits(8));
    r.SeekByte(21);
    r.ReadBits(6); // frame rate fields, temporalIdNested
    // Stored as the size minus one, so 3 means four-byte lengths.
    const int32_t lengthSize = static_cast<int32_t>(r.ReadBits(2)) + 1;
    if (lengthSize == 3)
        return 0;
    config->nalLengthSize = lengthSize;
    const uint32_t arrays = r.ReadBits(8);
    for (uint32_t a = 0; a < arrays; ++a) {
        const int32_t type = static_cast<int32_t>(r.ReadBits(8) & 0x3F);
        const uint32_t count = r.ReadBits(16);
        for (uint32_t i = 0; i < count; ++i) {
            const int32_t size = static_cast<int32_t>(r.ReadBits(16));
            if (r.Overrun() || size > r.BytesLeft())
                return 0;
            if (size > 0 && NalIsParameterSet(VQNalSyntax::H265, type)) {
                // An offset is kept, not a pointer, because appending may move the buffer.
                const int32_t at = config->parameterSets.len;
                if (!config->parameterSets.Append(kStartCodePrefix, 3) ||
                    !config->parameterSets.Append(r.Current(), size))
                    return 0;
                if (type == kH265NalSps && config->sps.len == 0 &&
                    !config->sps.Assign(config->parameterSets.data + at, size + 3))
                    return 0;
            }
            // Units that are not kept are skipped too, so the reader stands at the next length.
            r.SkipBytes(size);
        }
    }
    return r.Overrun() ? 0 : 1;
}
