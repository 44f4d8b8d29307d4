// NAL-unit walking and emulation-prevention removal.
#include "codec/nal_units.h"

#include "codec/start_code.h"

int32_t NextNalUnit(const uint8_t* bytes, int32_t size, int32_t* pos, VQNalUnit* unit)
{
    if (!bytes || !pos || !unit || *pos < 0 || *pos >= size)
        return 0;
    int32_t found = 0;
    if (!FindStartCode(size - *pos, bytes + *pos, &found))
        return 0;
    const int32_t start = *pos + found;
    const int32_t header = start + 3;
    int32_t next = 0;
    const int32_t end =
        FindStartCode(size - header, bytes + header, &next) ? header + next : size;
    unit->start = start;
    unit->header = header;
    unit->end = end;
    *pos = end;
    return 1;
}

int32_t RemoveEmulationPrevention(const uint8_t* in, int32_t length, uint8_t* out,
                                  int32_t capacity)
{
    int32_t written = 0;
    int zeros = 0;
    for (int32_t i = 0; i < length && written < capacity; ++i) {
        const uint8_t b = in[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[written++] = b;
    }
    return written;
}
