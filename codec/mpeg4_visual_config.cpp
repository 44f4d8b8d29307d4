// Visual object sequence and video object layer headers, read up to the
// picture size.
#include "codec/mpeg4_visual_config.h"

#include "codec/start_code.h"
#include "foundation/bit_reader.h"

namespace {

// Walks the start codes, stores the profile byte of a visual object sequence, and bit-reads the
// first video object layer, which ends the walk. Optional groups in the layer shift everything
// behind them, so each must be consumed to the exact bit for width and height to line up. The
// layer's values reach config only after the last read has passed the overrun check. The profile
// byte is stored as soon as it is met, so it can be set even when the call returns 0.
constexpr int32_t kVisualObjectSequence = 0x1B0;
constexpr int32_t kFirstVideoObjectLayer = 0x120;
constexpr int32_t kLastVideoObjectLayer = 0x12F;
constexpr uint32_t kFineGranularityScalable = 18;
constexpr uint32_t kExtendedPar = 15;
constexpr uint32_t kRectangular = 0;

// vop_time_increment's width: the smallest k with 2^k >= resolution.
int32_t incrementBits(uint32_t resolution)
{
    // A resolution of 30 gives 5, since 16 < 30 <= 32; 0 and 1 give 0. The cap of 16 is enough for
    // a 16-bit resolution.
    int32_t k = 0;
    while (k < 16 && (1u << k) < resolution)
        ++k;
    return k;
}

void skipVbvParameters(VQBitReader& r)
{
    // These add up to 79 bits; the single bits are markers between the halves of split values.
    static constexpr int32_t kFields[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
    for (int32_t n : kFields)
        r.ReadBits(n);
}

// video_object_layer() from its start code up to video_object_layer_height.
int32_t readVideoObjectLayer(const uint8_t* bytes, int32_t length, VQMpeg4VisualConfig* config)
{
    VQBitReader r(bytes, length);
    r.ReadBits(32); // start code
    r.ReadBit(); // random_accessible_vol
    if (r.ReadBits(8) == kFineGranularityScalable)
        return 0;
    if (r.ReadBit()) // is_object_layer_identifier: verid, priority
        r.ReadBits(7);
    if (r.ReadBits(4) == kExtendedPar)
        r.ReadBits(16); // par_width, par_height
    if (r.ReadBit()) { // vol_control_parameters
        r.ReadBits(3); // chroma_format, low_delay
        if (r.ReadBit())
            skipVbvParameters(r);
    }
    if (r.ReadBits(2) != kRectangular)
        return 0;
    r.ReadBit(); // marker
    const uint32_t resolution = r.ReadBits(16);
    r.ReadBit(); // marker
    uint32_t increment = 1;
    if (r.ReadBit()) // fixed_vop_rate
        increment = r.ReadBits(incrementBits(resolution));
    r.ReadBit(); // marker
    const uint32_t width = r.ReadBits(13);
    r.ReadBit(); // marker
    const uint32_t height = r.ReadBits(13);
    if (r.Overrun())
        return 0;
    config->timeResolution = static_cast<int32_t>(resolution);
    config->fixedIncrement = static_cast<int32_t>(increment);
    // Integer division drops the fraction: 30000 / 1001 gives 29. The test keeps a zero increment
    // from dividing.
    config->frameRate = static_cast<int32_t>(increment ? resolution / increment : resolution);
    config->width = static_cast<int32_t>(width);
    config->height = static_cast<int32_t>(height);
    return 1;
}

} // namespace

int32_t ReadMpeg4VisualConfig(const uint8_t* bytes, int32_t length, VQMpeg4VisualConfig* config)
{
    if (!config)
        return 0;
    // Missing input is treated as empty: the loop is not entered and the result is 1 with config
    // unchanged.
    if (!bytes || length < 0)
        length = 0;
    int32_t at = 0;
    while (length - at > 3) {
        int32_t offset = 0;
        const int32_t code = FindStartCode(length - at, bytes + at, &offset);
        if (code == 0)
            return 1;
        at += offset;
        if (code == kVisualObjectSequence) {
            if (length - at < 5)
                return 0;
            config->profileLevel = bytes[at + 4];
        } else if (code >= kFirstVideoObjectLayer && code <= kLastVideoObjectLayer) {
            return readVideoObjectLayer(bytes + at, length - at, config);
        }
        // Moves past the 00 00 01 prefix so that the search cannot find the same code again.
        at += 3;
    }
    return 1;
}
