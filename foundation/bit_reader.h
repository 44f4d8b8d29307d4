// Most-significant-bit-first reader of bit fields over a borrowed byte range,
// with the Exp-Golomb and marker-split codings used by containers and parsers.
#pragma once

#include <cstdint>

// Reads never leave the range: bits past the end read as 0 and the reader
// stays at the end; Overrun() then tells that the data ran short.
class VQBitReader {
public:
    VQBitReader() = default;
    VQBitReader(const uint8_t* bytes, int32_t length) { Init(bytes, length); }
    void Init(const uint8_t* bytes, int32_t length);

    // The next n bits (0 <= n <= 32) as an unsigned value, first bit most
    // significant.
    uint32_t ReadBits(int32_t n);
    uint32_t ReadBit();
    // Exp-Golomb ue(v). A code of 32 or more leading zeros saturates at
    // 0xFFFFFFFF.
    uint32_t ReadUE();
    // Exp-Golomb se(v): odd codes c give (c + 1) / 2, even ones -c / 2,
    // saturated to the int32 range.
    int32_t ReadSE();
    // n bits followed by one marker bit; 1 when the marker was 1.
    int32_t ReadMarkedBits(int32_t n, uint32_t* value);
    // 15 bits, marker, 15 bits, marker: high * 2^15 + low; 1 only when both
    // markers were 1.
    int32_t ReadS30(uint32_t* value);

    // Skips k bytes from the current byte (a partly read byte counts as the
    // first of them); byte aligned afterwards. Clamped to the range; a move
    // past the end counts as an overrun.
    void SkipBytes(int32_t k);
    // Moves to byte offset k of the range, byte aligned, clamped as above.
    void SeekByte(int32_t k);

    int32_t ByteOffset() const { return static_cast<int32_t>(current_ - start_); }
    // Whole bytes from the current byte to the end (the current byte counts
    // even when partly read).
    int32_t BytesLeft() const { return static_cast<int32_t>(end_ - current_); }
    int64_t BitsLeft() const;
    bool IsByteAligned() const { return bitsLeft_ == 8; }
    bool AtEnd() const { return current_ >= end_; }
    // True once a read asked for bits beyond the end of the range.
    bool Overrun() const { return overrun_; }
    const uint8_t* Start() const { return start_; }
    const uint8_t* Current() const { return current_; }
    const uint8_t* End() const { return end_; }

private:
    void moveTo(int64_t offset);

    const uint8_t* start_ = nullptr;
    const uint8_t* current_ = nullptr;
    const uint8_t* end_ = nullptr;
    int32_t bitsLeft_ = 8; // unread bits of *current_, 8 to 1
    bool overrun_ = false;
};
