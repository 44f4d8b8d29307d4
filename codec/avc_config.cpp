// AVCDecoderConfigurationRecord: header fields and the parameter sets, turned
// into start-code form.
#include "codec/avc_config.h"

#include "foundation/bit_reader.h"

namespace {

constexpr uint8_t kStartCodePrefix[3] = {0x00, 0x00, 0x01};

// count sets of a 16-bit length and that many bytes, appended to out. An
// empty set adds nothing.
bool readParameterSets(VQBitReader& r, int32_t count, VQBuffer* out)
{
    for (int32_t i = 0; i < count; ++i) {
        const int32_t size = static_cast<int32_t>(r.ReadBits(16));
        if (r.Overrun() || size > r.BytesLeft())
            return false;
        if (size == 0)
            continue;
        if (!out->Append(kStartCodePrefix, 3) || !out->Append(r.Current(), size))
            return false;
        r.SkipBytes(size);
    }
    return true;
}

} // namespace

int32_t ReadAvcConfig(const uint8_t* bytes, int32_t length, VQAvcConfig* config)
{
    if (!config)
        return 0;
    config->sps.len = 0;
    config->pps.len = 0;
    VQBitReader r(bytes, length);
    config->version = static_cast<int32_t>(r.ReadBits(8));
    config->profile = static_cast<int32_t>(r.ReadBits(8));
    config->compatibility = static_cast<int32_t>(r.ReadBits(8));
    config->level = static_cast<int32_t>(r.ReadBits(8));
    r.ReadBits(6); // reserved
    config->nalLengthSize = static_cast<int32_t>(r.ReadBits(2)) + 1;
    r.ReadBits(3); // reserved
    config->spsCount = static_cast<int32_t>(r.ReadBits(5));
    if (r.Overrun() || !readParameterSets(r, config->spsCount, &config->sps))
        return 0;
    config->ppsCount = static_cast<int32_t>(r.ReadBits(8));
    if (r.Overrun() || !readParameterSets(r, config->ppsCount, &config->pps))
        return 0;
    return 1;
}
