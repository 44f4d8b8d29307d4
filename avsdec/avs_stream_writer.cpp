// Escaped bit writer and arithmetic encoder of the AVS stream tools.
#include "avsdec/avs_stream_writer.h"

void AvsEscapedWriter::StartUnit(uint8_t code)
{
    pending_ = 0;
    pending_bits_ = 0;
    out_.push_back(0);
    out_.push_back(0);
    out_.push_back(1);
    out_.push_back(code);
    payload_ = out_.size();
}

void AvsEscapedWriter::Bits(uint32_t value, int n)
{
    while (n > 0) {
        int step = n > 24 ? 24 : n;
        uint32_t part = (value >> (n - step)) & ((1u << step) - 1);
        pending_ = (pending_ << step) | part;
        pending_bits_ += step;
        n -= step;
        place();
    }
}

void AvsEscapedWriter::place()
{
    for (;;) {
        size_t j = out_.size() - payload_;
        // The reader treats the byte before the payload as zero.
        bool afterZeros = j >= 1 && out_.back() == 0 && (j < 2 || out_[out_.size() - 2] == 0);
        if (afterZeros && pending_bits_ >= 6 &&
            ((pending_ >> (pending_bits_ - 6)) & 0x3F) == 0) {
            out_.push_back(2);
            pending_bits_ -= 6;
            pending_ &= (uint64_t(1) << pending_bits_) - 1;
            continue;
        }
        if (pending_bits_ >= 8) {
            out_.push_back(uint8_t(pending_ >> (pending_bits_ - 8)));
            pending_bits_ -= 8;
            pending_ &= (uint64_t(1) << pending_bits_) - 1;
            continue;
        }
        return;
    }
}

void AvsEscapedWriter::Ue(uint32_t value)
{
    uint64_t v = uint64_t(value) + 1;
    int len = 0;
    while ((v >> len) > 1)
        ++len;
    Bits(0, len);
    Bits(1, 1);
    if (len)
        Bits(uint32_t(v & ((uint64_t(1) << len) - 1)), len);
}

void AvsEscapedWriter::Se(int32_t value)
{
    Ue(value > 0 ? uint32_t(2 * int64_t(value) - 1) : uint32_t(-2 * int64_t(value)));
}

void AvsEscapedWriter::AlignWithOnes()
{
    while (pending_bits_ > 0)
        Bits(1, 1);
}

void AvsEscapedWriter::Stuffing()
{
    Bits(1, 1);
    while (pending_bits_ > 0)
        Bits(0, 1);
}

void AvsAecEncoder::Reset()
{
    AvsAecResetModels(model, kAvsAecContextCount);
    bits_.assign(9, 0);
    rs1_ = 0;
    rt1_ = 255;
}

void AvsAecEncoder::add(uint32_t m)
{
    uint32_t carry = 0;
    for (size_t k = 0; k < 32 ? (m >> k) || carry : carry; ++k) {
        size_t i = bits_.size() - 1 - k;
        uint32_t b = bits_[i] + (k < 32 ? (m >> k) & 1 : 0) + carry;
        bits_[i] = uint8_t(b & 1);
        carry = b >> 1;
    }
}

void AvsAecEncoder::encode(int pos, int mps, int bin)
{
    const int rT1 = rt1_;
    int rS2 = rs1_, rT2;
    if (rT1 < pos) {
        ++rS2;
        rT2 = rT1 + 256 - pos;
    } else {
        rT2 = rT1 - pos;
    }
    if (bin == mps) {
        rs1_ = rS2;
        rt1_ = rT2;
        return;
    }
    // The LPS part lies above the MPS part: the low end moves past it.
    const int lps = rT1 < pos ? pos + rT1 : pos;
    bits_.resize(bits_.size() + size_t(rS2), 0);
    add(uint32_t(256 + rT2));
    const int n = kAvsAecRenorm.v[lps];
    bits_.resize(bits_.size() + size_t(n), 0);
    rs1_ = 0;
    rt1_ = (lps << n) & 255;
}

void AvsAecEncoder::Decision(int context, int bin)
{
    AvsAecModel* m = &model[context];
    encode(m->lg_pmps >> 2, m->mps, bin);
    AvsAecUpdateModel(m, bin);
}

void AvsAecEncoder::Two(int contextA, int contextB, int bin)
{
    int pos, mps;
    AvsAecPairPos(&model[contextA], &model[contextB], &pos, &mps);
    encode(pos, mps, bin);
    AvsAecUpdateModel(&model[contextA], bin);
    AvsAecUpdateModel(&model[contextB], bin);
}

void AvsAecEncoder::Finish()
{
    // Half of the smallest possible range above the low end, written out in
    // full: whatever bits follow, the value stays inside the interval, and
    // the decoder never needs a bit beyond the next one.
    bits_.resize(bits_.size() + size_t(rs1_), 0);
    add(128);
}
