// VQBitWriter: MSB-first bit fields, marker-split values, Exp-Golomb codes.
#include "foundation/bit_writer.h"

#include <cstdint>

// Packs bit fields by OR-ing them in at a byte pointer and a count of bits used in that byte; the
// marked and Exp-Golomb writes go through WriteBits. At the limit the remaining bits are dropped,
// those that fitted stay, and the overflow flag holds until the next Init.
void VQBitWriter::Init(uint8_t* bytes, int32_t size)
{
    if (!bytes || size < 0)
        size = 0;
    start_ = bytes;
    current_ = bytes;
    limit_ = bytes ? bytes + size : bytes;
    bitsUsed_ = 0;
    overflow_ = false;
}

void VQBitWriter::WriteBits(int32_t n, uint32_t value)
{
    if (n <= 0)
        return;
    if (n > 32)
        n = 32;
    while (n > 0) {
        if (current_ >= limit_) {
            overflow_ = true;
            return;
        }
        const int32_t room = 8 - bitsUsed_;
        const int32_t take = n < room ? n : room;
        // Takes the highest bits still unwritten: with 5 bits used, the field 10111 puts 101 here
        // and 11 at the top of the next byte.
        const uint32_t bits = (value >> (n - take)) & ((1u << take) - 1);
        *current_ |= static_cast<uint8_t>(bits << (room - take));
        n -= take;
        bitsUsed_ += take;
        if (bitsUsed_ == 8) {
            ++current_;
            bitsUsed_ = 0;
        }
    }
}

void VQBitWriter::WriteS30(uint32_t value)
{
    WriteMarkedBits(15, value >> 15);
    WriteMarkedBits(15, value);
}

void VQBitWriter::WriteMarkedBits(int32_t n, uint32_t value)
{
    WriteBits(n, value);
    WriteBits(1, 1);
}

void VQBitWriter::WriteUE(uint32_t value)
{
    const uint64_t code = uint64_t{value} + 1;
    int32_t bits = 0;
    while ((code >> bits) > 1)
        ++bits;
    WriteBits(bits, 0);
    // Value 0xFFFFFFFF makes a 33-bit code, one more than WriteBits accepts, so its leading 1 goes
    // separately.
    if (bits == 32) {
        WriteBits(1, 1);
        WriteBits(32, static_cast<uint32_t>(code));
        return;
    }
    WriteBits(bits + 1, static_cast<uint32_t>(code));
}

void VQBitWriter::WriteSE(int32_t value)
{
    const int64_t v = value;
    // 2 is written as code 3 and -2 as code 4, the pairing that VQBitReader::ReadSE undoes.
    WriteUE(static_cast<uint32_t>(v > 0 ? 2 * v - 1 : -2 * v));
}

void VQBitWriter::WriteBytes(const uint8_t* bytes, int32_t n)
{
    if (!bytes || n <= 0)
        return;
    if (bitsUsed_ != 0) {
        for (int32_t i = 0; i < n; ++i)
            WriteBits(8, bytes[i]);
        return;
    }
    const int64_t room = limit_ - current_;
    if (n > room) {
        overflow_ = true;
        n = static_cast<int32_t>(room);
    }
    for (int32_t i = 0; i < n; ++i)
        current_[i] |= bytes[i];
    current_ += n;
}

// Seeking back does not clear anything: writing 0x0F over 0xF0 leaves 0xFF. Clamping here does not
// set the overflow flag.
void VQBitWriter::SeekByte(int32_t k)
{
    const int32_t size = static_cast<int32_t>(limit_ - start_);
    if (k < 0)
        k = 0;
    if (k > size)
        k = size;
    current_ = start_ + k;
    bitsUsed_ = 0;
}
