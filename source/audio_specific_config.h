// The AAC AudioSpecificConfig (ISO/IEC 14496-3): object type, sampling rate
// and channel configuration.
#pragma once

#include <cstdint>

struct VQAudioSpecificConfig {
    int32_t objectType = 0; // audioObjectType, 32 and up for the escaped form
    int32_t frequencyIndex = 0;
    int32_t frequency = 0; // the explicit frequency; 0 when the index is not 15
    int32_t channelConfig = 0;
    int32_t sampleRate = 0; // the explicit frequency or the index's; 0 for 13, 14
};

// Returns 1 and fills config; 0 when the bytes end before the channel
// configuration.
int32_t ReadAudioSpecificConfig(const uint8_t* bytes, int32_t length,
                                VQAudioSpecificConfig* config);
