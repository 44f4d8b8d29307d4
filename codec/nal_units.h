// NAL units of Annex B byte streams (H.264, H.265): walking the units between
// start codes and removing emulation-prevention bytes before header fields
// are read.
#pragma once

#include <cstdint>

struct VQNalUnit {
    int32_t start = 0; // offset of the unit's 00 00 01 start code
    int32_t header = 0; // offset of the first header byte (start + 3)
    int32_t end = 0; // offset just past the unit (the next start code or the end)
};

// The next NAL unit of the size bytes at bytes that starts at or after *pos;
// 1 with *unit filled and *pos moved past it, 0 when none is left. A unit
// whose start code is the last thing in the bytes has header == end.
int32_t NextNalUnit(const uint8_t* bytes, int32_t size, int32_t* pos, VQNalUnit* unit);

// Copies length bytes of NAL payload into out without its emulation-prevention
// bytes (the 03 of each 00 00 03); stops when capacity bytes are written.
// Returns the bytes written.
int32_t RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out,
                                  int32_t capacity);
