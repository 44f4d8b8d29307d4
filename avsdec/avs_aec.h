// The arithmetic entropy coder (AEC) of Guangdian-profile pictures: context
// models and their allocation, the decoding engine (decision, bypass and
// two-context bins with multi-bit renormalisation), and the context
// selection from the neighbour caches, which the encoder side
// (avs_stream_writer.h) shares so that both sides choose the same models.
#pragma once

#include "avsdec/avs_context.h"

#include <cstdint>

// One adaptive binary model: most probable symbol, cycle number 0..3 and
// the logarithm of the MPS probability (0..1023). All fields are 16-bit, a
// type the engine state does not use, so that model updates do not force
// the state out of registers.
struct AvsAecModel {
    uint16_t mps;
    uint16_t cycno;
    uint16_t lg_pmps;
    uint16_t reserved;
};

// Model allocation (indices into the context array).
constexpr int kAvsAecSkipRun = 0;         // 0..3, bin k uses min(k, 3)
constexpr int kAvsAecMbTypeP = 4;         // 4..8, bin k uses 4 + min(k, 4)
constexpr int kAvsAecMbTypeBFirst = 9;    // 9..11 from the neighbours
constexpr int kAvsAecMbTypeBNext = 11;    // bin k >= 1 uses 11 + min(k, 7)
constexpr int kAvsAecSubTypeB = 19;       // 19, then 20 (after 0) or 21 (after 1)
constexpr int kAvsAecLumaMode = 22;       // 22..25, bin k
constexpr int kAvsAecChromaMode = 26;     // 26..28 first bin, 29 further bins
constexpr int kAvsAecChromaModeNext = 29;
constexpr int kAvsAecRefIndex = 30;       // 30..33 first bin, 34, 35
constexpr int kAvsAecMvdX = 36;           // 36..41
constexpr int kAvsAecMvdY = 42;           // 42..47
constexpr int kAvsAecCbpLuma = 48;        // 48..51 from the neighbour bits
constexpr int kAvsAecCbpChroma = 52;      // 52, 53
constexpr int kAvsAecQpDelta = 54;        // 54/55, 56, 57
constexpr int kAvsAecCoefLumaFrame = 58;  // four sets of 66
constexpr int kAvsAecCoefChromaFrame = 124;
constexpr int kAvsAecCoefLumaField = 190;
constexpr int kAvsAecCoefChromaField = 256;
constexpr int kAvsAecWeighting = 322;
constexpr int kAvsAecContextCount = 323;

// Layout inside a coefficient set.
constexpr int kAvsAecCoefEob = 14; // 14..45 by position / 2
constexpr uint8_t kAvsAecLevelBase[6] = {0, 2, 5, 8, 8, 11};
constexpr uint8_t kAvsAecRunBase[6] = {46, 50, 54, 58, 58, 62};

// Largest element values the readers accept: no valid stream comes near
// them, and they bound the work a hostile slice can cause.
constexpr int kAvsAecMaxLevel = 1 << 16;
constexpr int kAvsAecMaxExpGolombZeros = 20;
// Bits the engine may ask for past the end of a slice before the slice is
// treated as broken (a well-formed slice needs none).
constexpr int kAvsAecOverrunLimit = 512;

// Arithmetic-decoding state of a context, allocated on its first
// arithmetic-coded slice and kept until the context is destroyed.
struct AvsAecState {
    AvsDecContext* owner = nullptr;
    AvsBitReader* br = nullptr;
    AvsAecModel* contexts = nullptr;
    int context_count = kAvsAecContextCount;
    int init_bits = 0;   // extra bits read by the start-up normalisation
    // The engine's registers are 64-bit so that stores of int data (levels,
    // runs, model fields) cannot alias them.
    int64_t value = 0;   // low 8 bits of the normalised decoder value
    int64_t rs1 = 0;     // range exponent
    int64_t rt1 = 255;   // range mantissa (8 bits)
    int64_t value_s = 0; // value exponent
    int overrun = 0;     // bits requested past the end of the slice
    alignas(32) AvsAecModel model[kAvsAecContextCount];
};

// renorm[v]: shift that brings v (0..511) to 256..511; 9 for 0.
struct AvsAecRenormTable {
    uint8_t v[512];
    constexpr AvsAecRenormTable() : v()
    {
        for (int i = 0; i < 512; ++i) {
            int bits = 0;
            for (int x = i; x; x >>= 1)
                ++bits;
            v[i] = uint8_t(9 - bits);
        }
    }
};
inline constexpr AvsAecRenormTable kAvsAecRenorm{};

// Model adaptation after a bin (shared with the stream writer).
inline void AvsAecUpdateModel(AvsAecModel* m, int bin)
{
    static constexpr uint8_t kWindow[4] = {3, 3, 4, 5};
    const int cwr = kWindow[m->cycno];
    int lg = m->lg_pmps;
    if (bin == m->mps) {
        lg -= (lg >> cwr) + (lg >> (cwr + 2));
        if (m->cycno == 0)
            m->cycno = 1;
    } else {
        if (m->cycno < 3)
            ++m->cycno;
        lg += cwr == 3 ? 197 : (cwr == 4 ? 95 : 46);
        if (lg > 1023) {
            lg = 2047 - lg;
            m->mps ^= 1;
        }
    }
    m->lg_pmps = uint16_t(lg);
}

inline void AvsAecResetModels(AvsAecModel* models, int count)
{
    for (int i = 0; i < count; ++i)
        models[i] = AvsAecModel{0, 0, 1023, 0};
}

// Probability and MPS of a bin coded with two models.
inline void AvsAecPairPos(const AvsAecModel* a, const AvsAecModel* b, int* pos, int* mps)
{
    if (a->mps == b->mps) {
        *pos = (a->lg_pmps + b->lg_pmps) >> 3;
        *mps = a->mps;
    } else {
        int d = a->lg_pmps - b->lg_pmps;
        *pos = (1023 - ((d < 0 ? -d : d) >> 1)) >> 2;
        *mps = a->lg_pmps < b->lg_pmps ? a->mps : b->mps;
    }
}

// ------------------------------------------------------------- engine ----

inline uint32_t AvsAecReadBits(AvsAecState* s, int n)
{
    AvsBitReader* br = s->br;
    AvsBitReaderRefill(br);
    if (br->bits < n)
        s->overrun += n - br->bits;
    return AvsReadBits(br, n);
}

// Byte alignment before the arithmetic data and the start-up of the engine.
void AvsAecStart(AvsAecState* s);

// The LPS branch of a decision: the new interval and its renormalisation.
__attribute__((noinline)) void AvsAecTakeLps(AvsAecState* s, int pos, int rS2, int rT2);

// One bin with LPS size pos and the given MPS; no model update.
__attribute__((always_inline)) inline int AvsAecDecide(AvsAecState* s, int pos, int mps)
{
    const int rT1 = s->rt1;
    const int borrow = rT1 < pos;
    const int rS2 = s->rs1 + borrow;
    const int rT2 = rT1 - pos + (borrow << 8);
    // (valueS, value) against (rS2, rT2): a larger exponent is a smaller
    // number, so the value lies in the MPS part when valueS > rS2, or when
    // the exponents are equal and value < rT2. Both mantissas are below 256.
    if ((s->value_s << 9) - s->value > (rS2 << 9) - rT2) {
        s->rs1 = rS2;
        s->rt1 = rT2;
        return mps;
    }
    AvsAecTakeLps(s, pos, rS2, rT2);
    return mps ^ 1;
}

// A decision on a model with its update, the MPS and LPS paths each with
// their own half of the adaptation.
__attribute__((always_inline)) inline int AvsAecDecodeDecision(AvsAecState* s, AvsAecModel* m)
{
    static constexpr uint8_t kWindow[4] = {3, 3, 4, 5};
    const int lg = m->lg_pmps;
    const int pos = lg >> 2;
    const int rT1 = s->rt1;
    const int borrow = rT1 < pos;
    const int rS2 = s->rs1 + borrow;
    const int rT2 = rT1 - pos + (borrow << 8);
    const int cycno = m->cycno;
    const int cwr = kWindow[cycno];
    if ((s->value_s << 9) - s->value > (rS2 << 9) - rT2) {
        s->rs1 = rS2;
        s->rt1 = rT2;
        m->lg_pmps = uint16_t(lg - (lg >> cwr) - (lg >> (cwr + 2)));
        m->cycno = uint16_t(cycno | (cycno == 0));
        return m->mps;
    }
    AvsAecTakeLps(s, pos, rS2, rT2);
    const int mps = m->mps;
    int next = lg + (cwr == 3 ? 197 : (cwr == 4 ? 95 : 46));
    m->cycno = uint16_t(cycno < 3 ? cycno + 1 : 3);
    if (next > 1023) {
        next = 2047 - next;
        m->mps = uint16_t(mps ^ 1);
    }
    m->lg_pmps = uint16_t(next);
    return mps ^ 1;
}

inline int AvsAecDecodeBypass(AvsAecState* s)
{
    return AvsAecDecide(s, 255, 0);
}

inline int AvsAecDecodeTwo(AvsAecState* s, AvsAecModel* a, AvsAecModel* b)
{
    int pos, mps;
    AvsAecPairPos(a, b, &pos, &mps);
    int bin = AvsAecDecide(s, pos, mps);
    AvsAecUpdateModel(a, bin);
    AvsAecUpdateModel(b, bin);
    return bin;
}

// The end-of-slice bins: a fixed, very small probability of a 1.
inline int AvsAecDecodeFixed(AvsAecState* s)
{
    return AvsAecDecide(s, 1, 0);
}

inline bool AvsAecBroken(const AvsAecState* s)
{
    return s->overrun > kAvsAecOverrunLimit;
}

// ------------------------------------------------- neighbour contexts ----

// Context increment of the first bin of a vector difference component.
inline int AvsAecMvdInc(const AvsDecContext* ctx, int list, int pos, int comp)
{
    const AvsMvd* m = ctx->aec_mvd[list];
    int s = comp ? m[pos - 1].y + m[pos - 4].y : m[pos - 1].x + m[pos - 4].x;
    return s < 2 ? 0 : (s < 16 ? 1 : 2);
}

// Reference index of the block left of / above block b of the current
// macroblock for the reference-index context.
inline int AvsAecRefLeft(const AvsDecContext* ctx, int list, int b)
{
    if (b & 1)
        return ctx->aec_refs[list][b - 1];
    return ctx->mv[list * kAvsMvBwd + (b == 0 ? kAvsMvA1 : kAvsMvA3)].ref;
}

inline int AvsAecRefTop(const AvsDecContext* ctx, int list, int b)
{
    if (b & 2)
        return ctx->aec_refs[list][b - 2];
    return ctx->mv[list * kAvsMvBwd + (b == 0 ? kAvsMvB2 : kAvsMvB3)].ref;
}

inline int AvsAecRefFirstContext(const AvsDecContext* ctx, int list, int b)
{
    return kAvsAecRefIndex + (AvsAecRefLeft(ctx, list, b) > 0) +
           2 * (AvsAecRefTop(ctx, list, b) > 0);
}

inline int AvsAecRefContext(const AvsDecContext* ctx, int list, int b, int bin)
{
    return bin == 0 ? AvsAecRefFirstContext(ctx, list, b) : kAvsAecRefIndex + 3 + bin;
}

inline bool AvsAecCodedType(int type)
{
    return type != kAvsMbPSkip && type != kAvsMbBSkip && type != kAvsMbBDirect;
}

inline int AvsAecMbTypeBFirstContext(const AvsDecContext* ctx)
{
    int inc = 0;
    if ((ctx->avail & kAvsAvailLeft) && AvsAecCodedType(ctx->aec_left_type))
        ++inc;
    if ((ctx->avail & kAvsAvailTop) && AvsAecCodedType(ctx->aec_top_type[ctx->mb_x]))
        ++inc;
    return kAvsAecMbTypeBFirst + inc;
}

inline int AvsAecChromaFirstContext(const AvsDecContext* ctx)
{
    int inc = 0;
    if ((ctx->avail & kAvsAvailLeft) && ctx->aec_left_chroma)
        ++inc;
    if ((ctx->avail & kAvsAvailTop) && ctx->aec_top_chroma[ctx->mb_x])
        ++inc;
    return kAvsAecChromaMode + inc;
}

// Context of luma pattern bin b given the bits of this macroblock so far:
// 48 + left block's bit + 2 x top block's bit (0 where the block is missing).
inline int AvsAecCbpLumaContext(const AvsDecContext* ctx, int b, int cbpSoFar)
{
    int left, top;
    if (b & 1)
        left = (cbpSoFar >> (b - 1)) & 1;
    else
        left = (ctx->avail & kAvsAvailLeft) ? (ctx->aec_left_cbp >> (b + 1)) & 1 : 0;
    if (b & 2)
        top = (cbpSoFar >> (b - 2)) & 1;
    else
        top = (ctx->avail & kAvsAvailTop) ? (ctx->aec_top_cbp[ctx->mb_x] >> (b + 2)) & 1 : 0;
    return kAvsAecCbpLuma + left + 2 * top;
}

inline int AvsAecQpDeltaContext(const AvsDecContext* ctx, int bin)
{
    if (bin == 0)
        return kAvsAecQpDelta + (ctx->aec_prev_qp_delta != 0);
    return bin == 1 ? kAvsAecQpDelta + 2 : kAvsAecQpDelta + 3;
}

inline int AvsAecCoefSet(const AvsDecContext* ctx, bool chroma)
{
    if (ctx->field_pair)
        return chroma ? kAvsAecCoefChromaField : kAvsAecCoefLumaField;
    return chroma ? kAvsAecCoefChromaFrame : kAvsAecCoefLumaFrame;
}

// Neighbour values at the start and end of every macroblock of an
// arithmetic-coded slice (after AvsStartMacroblock, before AvsEndMacroblock).
void AvsAecStartMacroblock(AvsDecContext* ctx);
void AvsAecEndMacroblock(AvsDecContext* ctx);
// Clears the line values at the start of a slice.
void AvsAecInitSlice(AvsDecContext* ctx);

// Allocates the state on first use (nullptr on failure) and frees it.
AvsAecState* AvsAecAcquire(AvsDecContext* ctx);
void AvsAecFree(AvsDecContext* ctx);

// One vector-difference component read with the engine's binarisation
// (the state must have been started on the context's bit reader).
int AvsAecReadMvdComponent(AvsDecContext* ctx, int list, int pos, int comp);

// Data bits to skip so that the next bit starts a byte of the stream as
// transmitted (emulation bytes counted with all their eight bits).
int AvsAecAlignmentBits(const AvsBitReader* br);
