// The arithmetic-coded macroblock layer: the engine's state and slice
// start, the neighbour values, and the element readers (binarisations) that
// feed the shared macroblock decoders.
#include "avsdec/avs_aec.h"

#include "avsdec/avs_mb_layer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// True when the byte at p of the unit is an emulation byte.
bool isEmulationByte(const AvsBitReader* br, const uint8_t* p)
{
    // The test on br->start comes first so that p[-1] is never read before the unit.
    if (p <= br->start || *p != 2 || p[-1] != 0)
        return false;
    // When only one byte precedes p, the missing one counts as zero, so a unit that opens with 00
    // 02 has an emulation byte at index 1, the same rule as in AvsFindEmulation.
    return p - 2 < br->start || p[-2] == 0;
}

// Syntax elements of the arithmetic-coded path.
struct AecSource {
    static constexpr bool kTracksAec = true;
    AvsAecState* s;

    int bin(int context) { return AvsAecDecodeDecision(s, &s->contexts[context]); }

    // Number of 0 bins before a 1, bin k on context first + min(k, span);
    // -1 when more than limit zeros come or the data ran out.
    int unary(int first, int span, int limit)
    {
        // The bin is read before the limit is tested, so a value equal to limit is still accepted
        // and only one more zero fails. With span 3, bins 0 to 3 use first to first + 3 and later
        // bins stay on first + 3.
        for (int n = 0;; ++n) {
            if (bin(first + (n < span ? n : span)))
                return n;
            if (n >= limit || AvsAecBroken(s))
                return -1;
        }
    }

    // At v == max the loop stops without reading a closing 1, so max zeros are the complete code
    // for max. The bound also ends the loop on exhausted data without an AvsAecBroken test.
    int truncatedUnary(const int* contexts, int max)
    {
        int v = 0;
        while (v < max && !bin(contexts[v]))
            ++v;
        return v;
    }

    // Zero-order Exp-Golomb value of bypass bins: M zeros, a 1, M bits.
    int expGolombBypass()
    {
        // Two zeros, a 1 and the bits 10 give (1 << 2) - 1 + 2 = 5. The cap on zeros keeps both
        // the shift and the sum within an int.
        int zeros = 0;
        while (!AvsAecDecodeBypass(s)) {
            if (++zeros > kAvsAecMaxExpGolombZeros || AvsAecBroken(s))
                return -1;
        }
        int info = 0;
        for (int i = 0; i < zeros; ++i)
            info = (info << 1) | AvsAecDecodeBypass(s);
        return (1 << zeros) - 1 + info;
    }

    int skipRun(AvsDecContext* ctx)
    {
        return unary(kAvsAecSkipRun, 3, ctx->mb_total);
    }
    // The end bin is read only after a non-empty run; for run 0 the short circuit leaves the
    // engine untouched.
    bool endAfterRun(AvsDecContext*, int run) { return run > 0 && AvsAecDecodeFixed(s); }
    bool endOfSlice(AvsDecContext*) { return AvsAecDecodeFixed(s) != 0; }
    bool broken() const { return AvsAecBroken(s); }

    int mbType(AvsDecContext* ctx)
    {
        if (ctx->pic.picture_coding_type != kAvsPictureB) {
            // 0 intra, v > 0 the P type v + 1; larger values are refused.
            int v = unary(kAvsAecMbTypeP, 4, kAvsMbP8x8 - 1);
            if (v < 0 || v > kAvsMbP8x8 - 1)
                return -1;
            return v == 0 ? kAvsMbI8x8 : v + 1;
        }
        int v = 0;
        if (bin(AvsAecMbTypeBFirstContext(ctx))) {
            // The first bin was read on a neighbour context, so the remaining bins are numbered
            // from 1. They start at kAvsAecMbTypeBNext + 1 = 12 and stay on 18 from the seventh
            // onward.
            int more = unary(kAvsAecMbTypeBNext + 1, 6, 32);
            if (more < 0)
                return -1;
            v = 1 + more;
        }
        // A first bin of 0 leaves v at 0, which selects kAvsMbBSkip, or the type after it when
        // skip_mode_flag is 1. Values beyond the type table fall back to intra.
        int type = kAvsMbBSkip + ctx->pic.skip_mode_flag + v;
        return type >= kAvsMbTypeCount ? kAvsMbI8x8 : type;
    }

    int lumaMode(AvsDecContext*, int, int predicted)
    {
        static constexpr int kContexts[4] = {kAvsAecLumaMode, kAvsAecLumaMode + 1,
                                             kAvsAecLumaMode + 2, kAvsAecLumaMode + 3};
        int v = truncatedUnary(kContexts, 4);
        if (v == 0)
            return predicted;
        // The remaining codes number the modes with the predicted one left out, since that has its
        // own code. With predicted 2, v = 2 gives mode 1 and v = 3 gives rem 2, raised to mode 3.
        int rem = v - 1;
        return rem + (rem >= predicted);
    }

    int chromaMode(AvsDecContext* ctx)
    {
        const int contexts[3] = {AvsAecChromaFirstContext(ctx), kAvsAecChromaModeNext,
                                 kAvsAecChromaModeNext};
        return truncatedUnary(contexts, 3);
    }

    int cbp(AvsDecContext* ctx)
    {
        int cbp = 0;
        // The blocks must be read in this order, because the contexts of blocks 1 to 3 use pattern
        // bits already gathered in cbp.
        for (int b = 0; b < 4; ++b)
            cbp |= bin(AvsAecCbpLumaContext(ctx, b, cbp)) << b;
        // Bins 0, 100, 101 and 11 give chroma bits 0, 0x10, 0x20 and 0x30; the second and third
        // bins share one context.
        if (bin(kAvsAecCbpChroma)) {
            if (bin(kAvsAecCbpChroma + 1))
                cbp |= 0x30;
            else
                cbp |= bin(kAvsAecCbpChroma + 1) ? 0x20 : 0x10;
        }
        return cbp;
    }
    int intraCbp(AvsDecContext* ctx, int) { return cbp(ctx); }
    int interCbp(AvsDecContext* ctx) { return cbp(ctx); }

    int qpDelta(AvsDecContext* ctx)
    {
        int m = 0;
        while (!bin(AvsAecQpDeltaContext(ctx, m))) {
            if (++m > 128 || AvsAecBroken(s))
                return 0;
        }
        // The zero count alternates in sign: 1, 2, 3, 4 become 1, -1, 2, -2. With at most 128
        // zeros accepted, the result stays within -64..64.
        return (m & 1) ? (m + 1) / 2 : -(m / 2);
    }

    int refIndex(AvsDecContext* ctx, int list, int block, int bits)
    {
        // The bit count sets the longest code: bits 1 allows one bin and values 0..1, bits 2
        // allows three bins and values 0..3, and bits 0 reads nothing.
        const int max = (1 << bits) - 1;
        int v = 0;
        while (v < max && !bin(AvsAecRefContext(ctx, list, block, v)))
            ++v;
        return v;
    }

    int mvdComponent(AvsDecContext* ctx, int list, int pos, int comp)
    {
        const int base = comp ? kAvsAecMvdY : kAvsAecMvdX;
        // The neighbour increment is 0..2, so this bin occupies base to base + 2 and the magnitude
        // bins start at base + 3.
        if (!bin(base + AvsAecMvdInc(ctx, list, pos, comp)))
            return 0;
        int mag;
        if (!bin(base + 3)) {
            mag = 1;
        } else if (!bin(base + 4)) {
            mag = 2;
        } else {
            // From 3 upward, b holds the odd or even step and g counts pairs. Magnitude 8 is b = 1
            // and g = 2: 3 + 1 + 4. The context bin comes before the bypass bins in the stream.
            int b = bin(base + 5);
            int g = expGolombBypass();
            if (g < 0)
                g = 0;
            mag = 3 + b + 2 * g;
        }
        // The sign bin exists only for a non-zero magnitude; the zero case has already returned.
        return AvsAecDecodeBypass(s) ? -mag : mag;
    }

    void mvd(AvsDecContext* ctx, int list, int pos, int* dx, int* dy)
    {
        *dx = mvdComponent(ctx, list, pos, 0);
        *dy = mvdComponent(ctx, list, pos, 1);
    }

    int subType(AvsDecContext*)
    {
        // The first bin becomes the high bit of the result and also picks the context of the
        // second, giving 0..3.
        int first = bin(kAvsAecSubTypeB);
        return (first << 1) | bin(kAvsAecSubTypeB + 1 + first);
    }

    bool weighting(AvsDecContext*) { return bin(kAvsAecWeighting) != 0; }

    // Run of a pair: 0 bins before a 1 on the run contexts of the level.
    int run(AvsAecModel* set, int maxSoFar, int level)
    {
        // Each base leads two pairs of contexts, one for level 1 and one for larger levels. With
        // maxSoFar 2 and level 3 the first bin uses 54 + 2 = 56 and the later ones 57.
        AvsAecModel* m = set + kAvsAecRunBase[maxSoFar > 5 ? 5 : maxSoFar] + (level < 2 ? 0 : 2);
        int r = 0;
        if (AvsAecDecodeDecision(s, m))
            return 0;
        ++m;
        while (!AvsAecDecodeDecision(s, m)) {
            if (++r >= 64 || AvsAecBroken(s))
                return -1;
        }
        // The first 0 was consumed before the loop, so it is added here. The longest run returned
        // is 64.
        return r + 1;
    }

    // Writes one level and run per pair, in stream order, and returns the pair count or -1. Both
    // arrays need room for 65 entries. At least one pair is expected, since no end bin is read
    // before the first.
    int residual(AvsDecContext* ctx, int, bool chroma, int* levels, int* runs)
    {
        AvsAecModel* set = s->contexts + AvsAecCoefSet(ctx, chroma);
        int maxLevel = 0, position = 0;
        for (int n = 0; n < 65; ++n) {
            int level;
            if (n == 0) {
                level = 1;
                AvsAecModel* m = set;
                while (!AvsAecDecodeDecision(s, m)) {
                    m = set + 1;
                    if (++level > kAvsAecMaxLevel || AvsAecBroken(s))
                        return -1;
                }
            } else {
                // Three contexts follow each base: lb for the end bin, lb + 1 for the first level
                // bin and lb + 2 for the rest. The base depends on the largest level so far, which
                // is at least 1 here.
                const int lb = kAvsAecLevelBase[maxLevel > 5 ? 5 : maxLevel];
                // Runs can carry position past 63; the clamp keeps the end-bin index at or below
                // 14 + 31 = 45, where the run contexts begin next.
                int eobPos = position > 63 ? 63 : position;
                if (AvsAecDecodeTwo(s, set + kAvsAecCoefEob + eobPos / 2, set + lb))
                    return n;
                if (AvsAecDecodeDecision(s, set + lb + 1)) {
                    level = 1;
                } else {
                    level = 2;
                    while (!AvsAecDecodeDecision(s, set + lb + 2)) {
                        if (++level > kAvsAecMaxLevel || AvsAecBroken(s))
                            return -1;
                    }
                }
            }
            bool negative = AvsAecDecodeBypass(s);
            // The run contexts use the largest level before this pair, so maxLevel may only be
            // raised after this call.
            int r = run(set, maxLevel, level);
            if (r < 0)
                return -1;
            levels[n] = negative ? -level : level;
            runs[n] = r;
            if (level > maxLevel)
                maxLevel = level;
            // A pair covers its run of zeros and the coefficient itself.
            position += r + 1;
        }
        return 65;
    }
};

} // namespace

namespace {

// Normalises a value below 256 through the reader.
void normaliseValue(AvsAecState* s)
{
    int v = int(s->value);
    // One shift is not enough when v is 0: it is replaced by nine fresh bits, which may again lack
    // a leading one. Each shift is added to the exponent so that value and exponent stay in step.
    while (v < 256) {
        AvsBitReaderRefill(s->br);
        if (s->br->bits == 0) {
            // Charging the overrun here lets AvsAecBroken trip in the readers' loops once data has
            // run out, and the break ends a search for a 1 bit that may never come.
            s->overrun += 9;
            break;
        }
        int n = kAvsAecRenorm.v[v];
        s->value_s += n;
        v = int((uint32_t(v) << n) | AvsAecReadBits(s, n));
    }
    // Bit 8 is the implied leading one, so only the eight bits below it are stored.
    s->value = v & 255;
}

// The LPS renormalisation bit by bit through the reader, near the end of
// the data.
void takeLpsSlow(AvsAecState* s, int lps, int rS2, int rT2)
{
    int v;
    // The stored mantissas omit their leading 256. With equal exponents these cancel; otherwise
    // the value is doubled to match, and 512 - 256 leaves the 256 added below.
    if (rS2 == s->value_s)
        v = s->value - rT2;
    else
        v = int((uint32_t(s->value) << 1) | AvsAecReadBits(s, 1)) - rT2 + 256;
    // Range and value take the same shift, so their proportion is kept. An lps of 64 shifts by 2
    // to 256, which is stored as rt1 = 0.
    int n = kAvsAecRenorm.v[lps];
    v = int((uint32_t(v) << n) | AvsAecReadBits(s, n));
    s->rs1 = 0;
    s->rt1 = (lps << n) & 255;
    s->value_s = 0;
    while (v < 256) {
        AvsBitReaderRefill(s->br);
        if (s->br->bits == 0) {
            s->overrun += 9;
            break;
        }
        n = kAvsAecRenorm.v[v];
        s->value_s += n;
        v = int((uint32_t(v) << n) | AvsAecReadBits(s, n));
    }
    s->value = v & 255;
}

} // namespace

void AvsAecTakeLps(AvsAecState* s, int pos, int rS2, int rT2)
{
    const int rT1 = int(s->rt1);
    // When rT1 < pos the split lies one exponent further on, so the old range counts double and
    // the LPS part is pos + rT1. That is at most 254 + 255 = 509, inside the 512-entry shift
    // table.
    const int lps = rT1 < pos ? pos + rT1 : pos;
    AvsBitReader* br = s->br;
    AvsBitReaderRefill(br);
    const int avail = br->bits;
    // Ten bits cover the one possible alignment bit plus a shift of up to nine, so the steps
    // before the loop need no check of their own.
    if (avail < 10) {
        takeLpsSlow(s, lps, rS2, rT2);
        return;
    }
    // The renormalisation reads from one copy of the cache and consumes the
    // bits at the end.
    const uint64_t cache = br->cache;
    int used = 0;
    int v;
    if (rS2 == s->value_s) {
        v = int(s->value) - rT2;
    } else {
        v = int((uint32_t(s->value) << 1) | uint32_t(cache >> 63)) - rT2 + 256;
        used = 1;
    }
    int n = kAvsAecRenorm.v[lps];
    // A zero shift must be skipped, because shifting the 64-bit cache right by 64 is undefined.
    if (n) {
        v = int((uint32_t(v) << n) | uint32_t((cache << used) >> (64 - n)));
        used += n;
    }
    s->rs1 = 0;
    s->rt1 = (lps << n) & 255;
    int valueS = 0;
    while (v < 256) {
        n = kAvsAecRenorm.v[v];
        // Stopping here also keeps used below 64 for the shift that follows; normaliseValue
        // completes the work after a refill.
        if (used + n > avail)
            break;
        valueS += n;
        v = int((uint32_t(v) << n) | uint32_t((cache << used) >> (64 - n)));
        used += n;
    }
    // A full cache can be used up entirely; a 64-bit shift by 64 would leave
    // it unchanged.
    br->cache = used < 64 ? br->cache << used : 0;
    // Cache, bit count and exponent must be stored before normaliseValue runs, since it reads on
    // from the reader and adds to value_s.
    br->bits -= used;
    s->value_s = valueS;
    s->value = v;
    if (v < 256)
        normaliseValue(s); // a long run of zero bits, or the end of the data
    else
        s->value = v & 255;
}

int AvsAecAlignmentBits(const AvsBitReader* br)
{
    // Walk back over the bytes in the cache to the one holding the next
    // unread bit; its unread bits are skipped.
    int unread = br->bits;
    const uint8_t* p = br->position;
    while (unread > 0 && p > br->start) {
        --p;
        int n = isEmulationByte(br, p) ? 6 : 8;
        // With 19 unread bits and no emulation bytes, two whole bytes leave 3, so 3 bits are
        // skipped. If the last byte is an emulation byte it accounts for 6, and the answer is 5.
        if (unread < n)
            return unread;
        unread -= n;
    }
    return 0;
}

AvsAecState* AvsAecAcquire(AvsDecContext* ctx)
{
    if (!ctx->aec) {
        void* p = nullptr;
        // The model array is declared with 32-byte alignment, which the storage must honour. The
        // object is built in place there, so AvsAecFree pairs an explicit destructor call with
        // std::free instead of delete.
        if (posix_memalign(&p, 32, sizeof(AvsAecState)) != 0)
            return nullptr;
        ctx->aec = new (p) AvsAecState();
        ctx->aec->owner = ctx;
        ctx->aec->contexts = ctx->aec->model;
    }
    // The reader is attached on each call, including when the state already exists, and must be
    // set before AvsAecStart uses it.
    ctx->aec->br = &ctx->br;
    return ctx->aec;
}

void AvsAecFree(AvsDecContext* ctx)
{
    if (!ctx->aec)
        return;
    ctx->aec->~AvsAecState();
    std::free(ctx->aec);
    ctx->aec = nullptr;
}

void AvsAecStart(AvsAecState* s)
{
    AvsBitReader* br = s->br;
    // The alignment has to come before the first arithmetic bits are read, or the whole slice
    // would decode from a shifted position.
    AvsSkipBits(br, AvsAecAlignmentBits(br));
    AvsAecResetModels(s->contexts, s->context_count);
    s->rs1 = 0;
    s->rt1 = 255;
    s->value_s = 0;
    s->overrun = 0;
    s->init_bits = 0;
    int v = int(AvsAecReadBits(s, 9));
    // The value is normalised so that bit 8 is its leading one; the shift
    // is the value's exponent.
    while (v < 256) {
        AvsBitReaderRefill(br);
        if (br->bits == 0) {
            s->overrun += 9;
            break;
        }
        // Nine bits with the value 5 need a shift of 6, giving 320 plus six new bits and an
        // exponent of 6.
        int n = kAvsAecRenorm.v[v];
        v = int((uint32_t(v) << n) | AvsAecReadBits(s, n));
        s->init_bits += n;
        s->value_s += n;
    }
    s->value = v & 255;
}

void AvsAecInitSlice(AvsDecContext* ctx)
{
    const size_t w = size_t(ctx->mb_width);
    std::memset(ctx->aec_top_cbp, 0, w);
    std::memset(ctx->aec_top_chroma, 0, w);
    std::memset(ctx->aec_top_type, 0, w);
    std::memset(ctx->top_mvd[0], 0, (2 * w + 4) * sizeof(AvsMvd));
    std::memset(ctx->top_mvd[1], 0, (2 * w + 4) * sizeof(AvsMvd));
    std::memset(ctx->aec_mvd, 0, sizeof(ctx->aec_mvd));
    ctx->aec_left_cbp = ctx->aec_left_chroma = ctx->aec_left_type = 0;
    ctx->aec_prev_qp_delta = 0;
    // AvsAecStartMacroblock copies this field into aec_prev_qp_delta, so it must be zero too for
    // the first macroblock to see no earlier delta.
    ctx->mb_qp_delta = 0;
}

void AvsAecStartMacroblock(AvsDecContext* ctx)
{
    const unsigned avail = ctx->avail;
    const int x = ctx->mb_x;
    for (int list = 0; list < 2; ++list) {
        AvsMvd* m = ctx->aec_mvd[list];
        // When the left macroblock is available, its differences are already here, left by
        // AvsAecEndMacroblock.
        if (!(avail & kAvsAvailLeft))
            m[kAvsMvA1] = m[kAvsMvA3] = AvsMvd{0, 0};
        if (avail & kAvsAvailTop) {
            m[kAvsMvB2] = ctx->top_mvd[list][2 * x];
            m[kAvsMvB3] = ctx->top_mvd[list][2 * x + 1];
        } else {
            m[kAvsMvB2] = m[kAvsMvB3] = AvsMvd{0, 0};
        }
        // Blocks for which no difference is stored thus count as zero for later blocks and
        // macroblocks.
        m[kAvsMvX0] = m[kAvsMvX1] = m[kAvsMvX2] = m[kAvsMvX3] = AvsMvd{0, 0};
        // The context test is ref > 0, so -1 selects the same context as reference 0.
        for (int8_t& r : ctx->aec_refs[list])
            r = -1;
    }
    // The old delta must be saved before the next line clears it.
    ctx->aec_prev_qp_delta = ctx->mb_qp_delta;
    ctx->mb_qp_delta = 0;
    ctx->chroma_coded = 0;
}

void AvsAecEndMacroblock(AvsDecContext* ctx)
{
    const int x = ctx->mb_x;
    for (int list = 0; list < 2; ++list) {
        AvsMvd* m = ctx->aec_mvd[list];
        // The bottom row goes to the line store for the macroblock below, and the right column
        // becomes the left neighbours of the next one.
        ctx->top_mvd[list][2 * x] = m[kAvsMvX2];
        ctx->top_mvd[list][2 * x + 1] = m[kAvsMvX3];
        m[kAvsMvA1] = m[kAvsMvX1];
        m[kAvsMvA3] = m[kAvsMvX3];
    }
    const uint8_t cbp = uint8_t(ctx->cbp);
    const uint8_t chroma = uint8_t(ctx->chroma_coded);
    const uint8_t type = uint8_t(ctx->mb_type);
    ctx->aec_top_cbp[x] = ctx->aec_left_cbp = cbp;
    ctx->aec_top_chroma[x] = ctx->aec_left_chroma = chroma;
    ctx->aec_top_type[x] = ctx->aec_left_type = type;
}

int AvsAecReadMvdComponent(AvsDecContext* ctx, int list, int pos, int comp)
{
    // Uses the existing state without acquiring it, so AvsAecAcquire must have succeeded first.
    AecSource src{ctx->aec};
    return src.mvdComponent(ctx, list, pos, comp);
}

int AvsDecodeSliceAec(AvsDecContext* ctx)
{
    // Acquiring comes first because it attaches the reader that AvsAecStart consumes from; if
    // allocation fails, the slice is given up with -1 before any bit is read.
    AvsAecState* s = AvsAecAcquire(ctx);
    if (!s)
        return -1;
    AvsAecInitSlice(ctx);
    AvsAecStart(s);
    AecSource src{s};
    return avsmb::runAecSlice(ctx, src);
}
