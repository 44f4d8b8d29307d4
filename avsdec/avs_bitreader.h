// Bit reader over one start-code unit's payload: a 64-bit cache filled eight
// bytes at a time, with the emulation-prevention rule applied on the fly (the
// byte after 00 00 whose value is 02 contributes only its six high bits), so
// units are read in place without a copy and without being modified.
#pragma once

#include <cstddef>
#include <cstdint>

struct AvsBitReader {
    const uint8_t* start = nullptr;     // first payload byte
    const uint8_t* position = nullptr;  // next byte to enter the cache
    const uint8_t* end = nullptr;       // one past the last byte of the unit
    const uint8_t* emul_next = nullptr; // next emulation byte, or end
    const uint8_t* fast_end = nullptr;  // 8-byte loads are safe below this
    uint64_t cache = 0;                 // unread bits, most significant first
    int bits = 0;                       // valid bits in cache
    int removed = 0;                    // emulation bytes met so far
    int64_t entered = 0;                // data bits entered into the cache
    int64_t stuffing_bit = 0;           // data-bit index of the final stuffing 1
};

// Finds the next emulation byte at or after p (the rule looks at the two
// bytes before it, bytes in front of the payload counting as zero).
const uint8_t* AvsFindEmulation(const uint8_t* start, const uint8_t* p, const uint8_t* end);

void AvsBitReaderInit(AvsBitReader* br, const uint8_t* data, size_t length);
void AvsBitReaderRefillSlow(AvsBitReader* br);

inline void AvsBitReaderRefill(AvsBitReader* br)
{
    if (br->bits > 32)
        return;
    if (br->position < br->fast_end) {
        const uint8_t* p = br->position;
        uint64_t v = (uint64_t(p[0]) << 56) | (uint64_t(p[1]) << 48) | (uint64_t(p[2]) << 40) |
                     (uint64_t(p[3]) << 32) | (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) |
                     (uint64_t(p[6]) << 8) | uint64_t(p[7]);
        // The bits below the valid ones are the same stream bytes, so
        // OR-ing them again is harmless.
        br->cache |= v >> br->bits;
        int n = (63 - br->bits) >> 3;
        br->position += n;
        br->bits += n * 8;
        br->entered += n * 8;
        return;
    }
    AvsBitReaderRefillSlow(br);
}

// Reads n bits (0..32), most significant first; past the end reads zeros.
inline uint32_t AvsReadBits(AvsBitReader* br, int n)
{
    if (n <= 0)
        return 0;
    AvsBitReaderRefill(br);
    uint32_t v = uint32_t(br->cache >> (64 - n));
    br->cache <<= n;
    br->bits -= n;
    if (br->bits < 0)
        br->bits = 0;
    return v;
}

inline uint32_t AvsReadBit(AvsBitReader* br)
{
    return AvsReadBits(br, 1);
}

inline void AvsSkipBits(AvsBitReader* br, int n)
{
    while (n > 24) {
        AvsReadBits(br, 24);
        n -= 24;
    }
    AvsReadBits(br, n);
}

uint32_t AvsReadExpGolombSlow(AvsBitReader* br, int k);

// Exp-Golomb code of order k: M zeros, a one, M + k info bits;
// value = 2^(M+k) - 2^k + info. Saturates at 2^32 - 1.
inline uint32_t AvsReadExpGolomb(AvsBitReader* br, int k)
{
    AvsBitReaderRefill(br);
    uint64_t c = br->cache;
    if (c >> 48) {
        int zeros = __builtin_clzll(c);
        int len = 2 * zeros + 1 + k;
        if (len <= br->bits) {
            uint32_t v = uint32_t(c >> (64 - len)) - (1u << k);
            br->cache <<= len;
            br->bits -= len;
            return v;
        }
    }
    return AvsReadExpGolombSlow(br, k);
}

inline uint32_t AvsReadUe(AvsBitReader* br)
{
    return AvsReadExpGolomb(br, 0);
}

inline int32_t AvsReadSe(AvsBitReader* br)
{
    uint32_t k = AvsReadUe(br);
    if (k & 1)
        return int32_t((uint64_t(k) + 1) >> 1);
    return -int32_t(k >> 1);
}

// Data bits consumed so far.
inline int64_t AvsBitsConsumed(const AvsBitReader* br)
{
    return br->entered - br->bits;
}

// True while data other than the final stuffing bits remain.
inline bool AvsMoreData(const AvsBitReader* br)
{
    return AvsBitsConsumed(br) < br->stuffing_bit;
}
