// Most-significant-bit-first writer of bit fields into a caller's buffer,
// the mirror of VQBitReader.
#pragma once

#include <cstdint>

// Writes by OR-ing bits into a buffer that the caller has zero-filled. Bits
// that would land at or past the limit are dropped and Overflow() reports it,
// so a buffer sized too small is never written outside.
class VQBitWriter {
public:
    VQBitWriter() = default;
    VQBitWriter(uint8_t* bytes, int32_t size) { Init(bytes, size); }
    void Init(uint8_t* bytes, int32_t size);

    // The low n bits of value (0 <= n <= 32), most significant first.
    void WriteBits(int32_t n, uint32_t value);
    // The low 15 bits of value >> 15, a 1 bit, the low 15 bits of value, a 1
    // bit.
    void WriteS30(uint32_t value);
    // n bits of value followed by a 1 marker bit.
    void WriteMarkedBits(int32_t n, uint32_t value);
    // Exp-Golomb ue(v) and se(v).
    void WriteUE(uint32_t value);
    void WriteSE(int32_t value);
    // n bytes; OR-ed in like every other write.
    void WriteBytes(const uint8_t* bytes, int32_t n);
    // Moves to byte offset k (clamped to 0 and the limit), byte aligned.
    void SeekByte(int32_t k);

    // Bytes touched so far: the current byte counts once a bit is in it.
    int32_t ByteOffset() const { return static_cast<int32_t>(current_ - start_); }
    int32_t BytesWritten() const { return ByteOffset() + (bitsUsed_ ? 1 : 0); }
    bool IsByteAligned() const { return bitsUsed_ == 0; }
    bool Overflow() const { return overflow_; }
    uint8_t* Start() const { return start_; }
    uint8_t* Current() const { return current_; }

private:
    uint8_t* start_ = nullptr;
    uint8_t* current_ = nullptr;
    uint8_t* limit_ = nullptr;
    int32_t bitsUsed_ = 0; // bits already written into *current_, 0 to 7
    bool overflow_ = false;
};
