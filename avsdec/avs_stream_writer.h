// Writers of AVS video syntax for the encoder side (avs_transcode.h): a bit
// writer that lays data bits into transmitted bytes with emulation
// prevention, and the arithmetic encoder, the exact inverse of the engine's
// AEC decoder.
#pragma once

#include "avsdec/avs_aec.h"

#include <cstdint>
#include <vector>

// Start-code units with their payload escaped: after two zero bytes, six
// zero data bits become the byte 02 (its two low bits are dropped by the
// reader), so no start code and no unintended emulation byte can appear.
class AvsEscapedWriter {
public:
    // 00 00 01 code, unescaped; any open unit must be finished first.
    void StartUnit(uint8_t code);
    void Bits(uint32_t value, int n);
    void Bit(int value) { Bits(uint32_t(value & 1), 1); }
    void Ue(uint32_t value);
    void Se(int32_t value);
    // Data bits of value 1 until the next data bit starts a transmitted byte.
    void AlignWithOnes();
    // The unit's stuffing: a 1 bit, then zero bits to the byte boundary.
    void Stuffing();
    // Bytes already placed (the unit's pending bits are not).
    const std::vector<uint8_t>& Bytes() const { return out_; }
    std::vector<uint8_t>& Bytes() { return out_; }
    bool Aligned() const { return pending_bits_ == 0; }

private:
    void place();

    std::vector<uint8_t> out_;
    size_t payload_ = 0;       // index of the open unit's first payload byte
    uint64_t pending_ = 0;     // data bits not yet placed, in the low bits
    int pending_bits_ = 0;
};

// Encoder side of the arithmetic coder: the same models, intervals and
// renormalisation as the decoder, so that every bin it writes decodes back.
class AvsAecEncoder {
public:
    AvsAecEncoder() { Reset(); }
    void Reset();
    void Decision(int context, int bin);
    void Bypass(int bin) { encode(255, 0, bin); }
    void Two(int contextA, int contextB, int bin);
    // The end-of-slice bins of fixed probability.
    void Fixed(int bin) { encode(1, 0, bin); }
    // Chooses the final code value; no bin may follow.
    void Finish();
    // The code value, one data bit per element, most significant first.
    const std::vector<uint8_t>& CodeBits() const { return bits_; }
    AvsAecModel model[kAvsAecContextCount];

private:
    void encode(int pos, int mps, int bin);
    void add(uint32_t m);

    std::vector<uint8_t> bits_; // the interval's low end, scaled to the range
    int rs1_ = 0;
    int rt1_ = 255;
};
