// Bit reader: set-up, the byte-by-byte refill near emulation bytes and the
// end of the unit, and long Exp-Golomb codes.
#include "avsdec/avs_bitreader.h"

namespace {

// Emulation bytes and the stuffing position of the unit: the data-bit index
// of its last 1 bit (bits after it are stuffing).
void locateStuffing(AvsBitReader* br)
{
    const uint8_t* last = br->end;
    while (last > br->start && last[-1] == 0)
        --last;
    if (last == br->start) {
        br->stuffing_bit = 0;
        return;
    }
    --last;
    int emulations = 0;
    bool lastIsEmulation = false;
    for (const uint8_t* p = AvsFindEmulation(br->start, br->start, br->end); p < br->end;
         p = AvsFindEmulation(br->start, p + 1, br->end)) {
        if (p == last)
            lastIsEmulation = true;
        ++emulations;
    }
    if (lastIsEmulation) {
        // No data bit of an emulation byte is set; everything counts as data.
        br->stuffing_bit = int64_t(br->end - br->start) * 8 - 2 * int64_t(emulations);
        return;
    }
    int bitInByte = 7 - __builtin_ctz(*last);
    br->stuffing_bit = int64_t(last - br->start) * 8 - 2 * int64_t(emulations) + bitInByte;
}

void updateFastEnd(AvsBitReader* br)
{
    const uint8_t* limit = br->emul_next;
    br->fast_end = (limit - br->position >= 8) ? limit - 7 : br->position;
}

} // namespace

const uint8_t* AvsFindEmulation(const uint8_t* start, const uint8_t* p, const uint8_t* end)
{
    if (p <= start)
        p = start + 1; // the first byte is never an emulation byte
    while (p < end) {
        if (*p != 2) {
            ++p;
            continue;
        }
        uint8_t b1 = p[-1];
        uint8_t b2 = (p - 2 >= start) ? p[-2] : 0;
        if (b1 == 0 && b2 == 0)
            return p;
        ++p;
    }
    return end;
}

void AvsBitReaderInit(AvsBitReader* br, const uint8_t* data, size_t length)
{
    br->start = data;
    br->position = data;
    br->end = data + length;
    br->cache = 0;
    br->bits = 0;
    br->removed = 0;
    br->entered = 0;
    br->emul_next = AvsFindEmulation(data, data, br->end);
    updateFastEnd(br);
    locateStuffing(br);
}

void AvsBitReaderRefillSlow(AvsBitReader* br)
{
    // Drop the look-ahead bits a fast refill may have left below the valid ones.
    br->cache = br->bits ? br->cache & (~0ull << (64 - br->bits)) : 0;
    while (br->bits <= 56 && br->position < br->end) {
        uint8_t b = *br->position;
        if (br->position == br->emul_next) {
            br->cache |= uint64_t(b >> 2) << (58 - br->bits);
            br->bits += 6;
            br->entered += 6;
            ++br->removed;
            ++br->position;
            br->emul_next = AvsFindEmulation(br->start, br->position, br->end);
        } else {
            br->cache |= uint64_t(b) << (56 - br->bits);
            br->bits += 8;
            br->entered += 8;
            ++br->position;
        }
    }
    updateFastEnd(br);
}

uint32_t AvsReadExpGolombSlow(AvsBitReader* br, int k)
{
    int zeros = 0;
    for (;;) {
        AvsBitReaderRefill(br);
        if (br->bits == 0)
            break; // end of the unit
        if (AvsReadBit(br))
            break;
        if (++zeros == 32)
            break;
    }
    int n = zeros + k;
    uint64_t info = 0;
    while (n > 0) {
        int step = n > 24 ? 24 : n;
        info = (info << step) | AvsReadBits(br, step);
        n -= step;
    }
    uint64_t v = (uint64_t(1) << (zeros + k)) - (uint64_t(1) << k) + info;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
}
