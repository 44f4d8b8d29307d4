// VQBitReader: MSB-first bit fields, Exp-Golomb and marker-split values.
#include "foundation/bit_reader.h"

#include <cstdint>

// Reads bit fields by advancing a byte pointer and a count of unread bits in that byte; the
// Exp-Golomb and marked reads are built from ReadBits and ReadBit. The bytes are not copied, so
// they must outlive the reader. Once set, the overrun flag stays until the next Init, so a caller
// can check it once after a run of reads.
void VQBitReader::Init(const uint8_t* bytes, int32_t length)
{
    if (!bytes || length < 0)
        length = 0;
    start_ = bytes;
    current_ = bytes;
    end_ = bytes ? bytes + length : bytes;
    bitsLeft_ = 8;
    overrun_ = false;
}

int64_t VQBitReader::BitsLeft() const
{
    if (current_ >= end_)
        return 0;
    // With three bytes left and 3 bits unread in the current one, this gives 2 * 8 + 3 = 19.
    return static_cast<int64_t>(end_ - current_ - 1) * 8 + bitsLeft_;
}

uint32_t VQBitReader::ReadBits(int32_t n)
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    uint64_t value = 0;
    while (n > 0 && current_ < end_) {
        const int32_t take = n < bitsLeft_ ? n : bitsLeft_;
        const uint32_t bits = (*current_ >> (bitsLeft_ - take)) & ((1u << take) - 1);
        value = (value << take) | bits;
        n -= take;
        bitsLeft_ -= take;
        if (bitsLeft_ == 0) {
            ++current_;
            bitsLeft_ = 8;
        }
    }
    if (n > 0) {
        overrun_ = true;
        // Missing low bits become zeros: asking for 8 bits when only 1010 remains returns 0xA0.
        value <<= n;
    }
    return static_cast<uint32_t>(value);
}

uint32_t VQBitReader::ReadBit()
{
    if (current_ >= end_) {
        overrun_ = true;
        return 0;
    }
    const uint32_t bit = (*current_ >> (bitsLeft_ - 1)) & 1;
    if (--bitsLeft_ == 0) {
        ++current_;
        bitsLeft_ = 8;
    }
    return bit;
}

uint32_t VQBitReader::ReadUE()
{
    int32_t zeros = 0;
    while (zeros < 32) {
        if (current_ >= end_) {
            overrun_ = true;
            break;
        }
        if (ReadBit())
            break;
        ++zeros;
    }
    // The bits 00101 have two leading zeros and the suffix 01, giving 3 + 1 = 4.
    const uint64_t value = (uint64_t{1} << zeros) - 1 + ReadBits(zeros);
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

int32_t VQBitReader::ReadSE()
{
    const int64_t code = ReadUE();
    const int64_t value = (code & 1) ? (code + 1) / 2 : -(code / 2);
    // Only the positive side can overflow: code 0xFFFFFFFF maps to 2^31, while the largest even
    // code maps to -(2^31 - 1).
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

int32_t VQBitReader::ReadMarkedBits(int32_t n, uint32_t* value)
{
    const uint32_t bits = ReadBits(n);
    if (value)
        *value = bits;
    return ReadBit() ? 1 : 0;
}

int32_t VQBitReader::ReadS30(uint32_t* value)
{
    uint32_t high = 0;
    uint32_t low = 0;
    // Both halves are read before the markers are tested, so a bad first marker still consumes all
    // 32 bits.
    const int32_t first = ReadMarkedBits(15, &high);
    const int32_t second = ReadMarkedBits(15, &low);
    if (value)
        *value = (high << 15) | low;
    return first && second ? 1 : 0;
}

void VQBitReader::SkipBytes(int32_t k)
{
    // The sum is 64-bit so that a large k cannot wrap before moveTo clamps it.
    moveTo(int64_t{ByteOffset()} + k);
}

void VQBitReader::SeekByte(int32_t k)
{
    moveTo(k);
}

void VQBitReader::moveTo(int64_t offset)
{
    const int64_t size = end_ - start_;
    if (offset < 0)
        offset = 0;
    if (offset > size) {
        offset = size;
        overrun_ = true;
    }
    current_ = start_ + offset;
    bitsLeft_ = 8;
}
