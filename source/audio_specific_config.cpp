// AudioSpecificConfig up to channelConfiguration.
#include "source/audio_specific_config.h"

#include "foundation/bit_reader.h"

namespace {

// Reads the fields in bit order into a local config and copies it out only when no read ran past
// the end, so a failed call leaves the caller's struct as it was.
constexpr uint32_t kEscapedObjectType = 31;
constexpr uint32_t kExplicitFrequency = 15;

constexpr int32_t kSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                      16000, 12000, 11025, 8000,  7350,  0,     0,     0};

} // namespace

int32_t ReadAudioSpecificConfig(const uint8_t* bytes, int32_t length,
                                VQAudioSpecificConfig* config)
{
    if (!config)
        return 0;
    VQBitReader r(bytes, length);
    VQAudioSpecificConfig c;
    c.objectType = static_cast<int32_t>(r.ReadBits(5));
    // Six more bits follow the escape: a value of 5 there gives object type 37.
    if (static_cast<uint32_t>(c.objectType) == kEscapedObjectType)
        c.objectType = 32 + static_cast<int32_t>(r.ReadBits(6));
    c.frequencyIndex = static_cast<int32_t>(r.ReadBits(4));
    if (static_cast<uint32_t>(c.frequencyIndex) == kExplicitFrequency)
        c.frequency = static_cast<int32_t>(r.ReadBits(24));
    c.channelConfig = static_cast<int32_t>(r.ReadBits(4));
    if (r.Overrun())
        return 0;
    // The index has four bits, so it stays inside the 16 entries; index 4 gives 44100.
    c.sampleRate = c.frequency ? c.frequency : kSampleRates[c.frequencyIndex];
    *config = c;
    return 1;
}
