// Pieces of hand-built AVS streams shared by the engine tests: intra and
// P_16x16 macroblocks, and the expected sample of a lone DC coefficient.
#pragma once

#include "avs_test_util.h"

#include "avsdec/avs_tables.h"

#include <gtest/gtest.h>

#include <vector>

// Intra-coded CBP code numbers used by the tests.
constexpr uint32_t kAvsTestCbpNone = 4;         // nothing coded
constexpr uint32_t kAvsTestCbpLuma0 = 16;       // luma block 0
constexpr uint32_t kAvsTestCbpLuma0CbCr = 53;   // luma block 0, Cb and Cr

// A positive DC level (at least 11 for luma, 5 for chroma) as the block's
// only coefficient: escape code, escape value, end of block.
inline void AvsTestWriteLumaDc(AvsTestBitWriter& w, int level)
{
    w.ExpGolomb(60, 2);         // escape, run 0, positive
    w.ExpGolomb(level - 4, 1);  // intra table 0: RefLevel 4 at run 0
    w.ExpGolomb(0, 2);          // end of block in intra table 6
}

inline void AvsTestWriteChromaDc(AvsTestBitWriter& w, int level)
{
    w.ExpGolomb(60, 2);         // escape in chroma table 0
    w.ExpGolomb(level - 5, 0);  // RefLevel 5 at run 0
    w.ExpGolomb(0, 0);          // end of block in chroma table 4
}

// An intra macroblock: every luma block takes its predicted mode, chroma DC.
// cbpCode < 0: the code comes from mb_type (inter slices), not read here.
inline void AvsTestWriteIntraMb(AvsTestBitWriter& w, int cbpCode, int lumaDc, int cbDc = 0,
                                int crDc = 0)
{
    for (int b = 0; b < 4; ++b)
        w.Bit(1);
    w.Ue(0);
    if (cbpCode >= 0)
        w.Ue(uint32_t(cbpCode));
    if (lumaDc)
        AvsTestWriteLumaDc(w, lumaDc);
    if (cbDc)
        AvsTestWriteChromaDc(w, cbDc);
    if (crDc)
        AvsTestWriteChromaDc(w, crDc);
}

// A P_16x16 macroblock after a zero skip run, no reference index, vector
// difference (dx, dy), optional weighting_prediction bit, nothing coded.
inline void AvsTestWriteP16x16(AvsTestBitWriter& w, int dx, int dy, int weightingBit)
{
    w.Ue(0); // mb_skip_run
    w.Ue(0); // P_16x16
    w.Se(dx);
    w.Se(dy);
    if (weightingBit >= 0)
        w.Bit(weightingBit);
    w.Ue(0); // inter CBP code 0: nothing coded
}

// Sample value of a flat 128 prediction plus one DC coefficient of the
// given level at qp, with weighted-quantisation factor m (128 is flat).
inline int AvsTestDcSample(int level, int qp, int m = 128)
{
    int64_t mul = kAvsDequant[qp];
    int shift = kAvsDequantShift[qp];
    int64_t lv = m == 128 ? level * mul : ((((int64_t(m) * level) >> 3) * mul) >> 4);
    int w = int((lv + (int64_t(1) << (shift - 1))) >> shift);
    int h = (8 * w + 4) >> 3;
    int r = (8 * h + 64) >> 7;
    int v = 128 + r;
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Feeds one buffer; returns whether a picture came back.
inline bool AvsTestFeed(AvsDecContext* ctx, const std::vector<uint8_t>& bytes, AvsDecPicture* p)
{
    int got = 0;
    AvsDecDecode(ctx, bytes.data(), bytes.size(), &got, p);
    return got == 1;
}
