// The macroblock decoders shared by both entropy paths. They are templates
// over a syntax-element source: the variable-length reader, the arithmetic
// decoder, or a stream tool that reads one coding and writes another. The
// source returns element values; everything after them (vector prediction,
// direct and symmetric modes, dequantisation, reconstruction, caches) is
// common code.
//
// A source provides:
//   int  lumaMode(ctx, block, predicted)      final intra luma mode
//   int  chromaMode(ctx)                      coded chroma mode, -1 invalid
//   int  intraCbp(ctx, code)                  pattern; code >= 0 came with
//                                             mb_type (variable-length path)
//   int  interCbp(ctx)                        pattern or -1
//   int  qpDelta(ctx)
//   int  refIndex(ctx, list, block, bits)     bits: width in the VLC syntax
//   void mvd(ctx, list, pos, &dx, &dy)
//   int  subType(ctx)                         B_8x8 sub-type 0..3
//   bool weighting(ctx)
//   int  residual(ctx, vlcClass, chroma, levels, runs)   pairs or -1
//   static constexpr bool kTracksAec          keep the AEC neighbour values
#pragma once

#include "avsdec/avs_aec.h"
#include "avsdec/avs_context.h"
#include "avsdec/avs_dsp.h"
#include "avsdec/avs_tables.h"

#include <cstdint>

namespace avsmb {

constexpr int kBlockPos[4] = {kAvsMvX0, kAvsMvX1, kAvsMvX2, kAvsMvX3};

enum MvMode { kMvMedian, kMvLeft, kMvTop, kMvTopRight, kMvPSkip, kMvBSkip };
enum BlockSize { kSize16x16, kSize16x8, kSize8x16, kSize8x8 };

inline int16_t wrap16(int v)
{
    return int16_t(uint16_t(uint32_t(v)));
}

// Writes v to the cache entries (four per row) a partition at pos covers.
template <typename T>
inline void fillPartition(T* m, int pos, BlockSize size, T v)
{
    m[pos] = v;
    switch (size) {
    case kSize16x16:
        m[pos + 1] = m[pos + 4] = m[pos + 5] = v;
        break;
    case kSize16x8:
        m[pos + 1] = v;
        break;
    case kSize8x16:
        m[pos + 4] = v;
        break;
    case kSize8x8:
        break;
    }
}

// Vector prediction for the entry at pos of one direction's cache.
void predictVector(const AvsMv* m, int pos, int cand, MvMode mode, int ref, int dist, int* px,
                   int* py);
void storeVector(AvsMv* m, int pos, BlockSize size, AvsMv v);
// Backward vector of a symmetric entry from its forward vector.
void deriveSymmetric(AvsDecContext* ctx, int pos, BlockSize size);
void directBlock(AvsDecContext* ctx, int block, bool* spatialDone, AvsMv* spatial);
// Applies (level, run) pairs from the last read to the first, dequantises,
// and adds the inverse transform to dst; -1 for a position beyond 63.
int applyResidual(AvsDecContext* ctx, const int* levels, const int* runs, int n, int qp,
                  uint8_t* dst, int pitch);
// Adapts the coded luma and chroma modes to the missing neighbours.
void adaptIntraModes(const AvsDecContext* ctx, int* luma, int* cmode);
void markIntra(AvsDecContext* ctx);

inline uint8_t clampMvd(int v)
{
    int a = v < 0 ? -v : v;
    return uint8_t(a > 255 ? 255 : a);
}

// Neighbour values of the arithmetic-coded path over the blocks a partition
// covers: vector-difference magnitudes and reference indices.
inline void storeMvdMagnitude(AvsDecContext* ctx, int list, int pos, BlockSize size, int dx,
                              int dy)
{
    fillPartition(ctx->aec_mvd[list], pos, size, AvsMvd{clampMvd(dx), clampMvd(dy)});
}

inline void storeRefs(AvsDecContext* ctx, int list, int block, BlockSize size, int ref)
{
    int8_t* r = ctx->aec_refs[list];
    int8_t v = int8_t(ref);
    r[block] = v;
    switch (size) {
    case kSize16x16:
        r[1] = r[2] = r[3] = v;
        break;
    case kSize16x8:
        r[block + 1] = v;
        break;
    case kSize8x16:
        r[block + 2] = v;
        break;
    case kSize8x8:
        break;
    }
}

template <class Src>
int readRef(AvsDecContext* ctx, Src& src, int list, int block, BlockSize size, int bits)
{
    int r = bits ? src.refIndex(ctx, list, block, bits) : 0;
    if constexpr (Src::kTracksAec)
        storeRefs(ctx, list, block, size, r);
    return r;
}

// Predicts (and for coded modes adds the vector difference to) the vector
// of one partition and stores it over the entries the partition covers.
template <class Src>
void predictPartition(AvsDecContext* ctx, Src& src, int list, int pos, int cand, MvMode mode,
                      BlockSize size, int ref)
{
    AvsMv* m = ctx->mv + list * kAvsMvBwd;
    const AvsRefList& refs = list ? ctx->bwd : ctx->fwd;
    int dist = refs.dist[ref & 3];
    int x, y;
    predictVector(m, pos, cand, mode, ref, dist, &x, &y);
    if (mode != kMvPSkip && mode != kMvBSkip) {
        int dx, dy;
        src.mvd(ctx, list, pos, &dx, &dy);
        if constexpr (Src::kTracksAec)
            storeMvdMagnitude(ctx, list, pos, size, dx, dy);
        // Vectors are 16-bit: the sum wraps like the stored value does.
        x = int(uint32_t(x) + uint32_t(dx));
        y = int(uint32_t(y) + uint32_t(dy));
    }
    storeVector(m, pos, size, AvsMv{wrap16(x), wrap16(y), int16_t(dist), int16_t(ref)});
}

template <class Src>
int decodeResidual(AvsDecContext* ctx, Src& src, int cls, bool chroma, int qp, uint8_t* dst,
                   int pitch)
{
    int levels[65];
    int runs[65];
    int n = src.residual(ctx, cls, chroma, levels, runs);
    if (n < 0)
        return -1;
    return applyResidual(ctx, levels, runs, n, qp, dst, pitch);
}

// mb_qp_delta; the QP wraps modulo 64.
template <class Src>
void readQpDelta(AvsDecContext* ctx, Src& src)
{
    if (ctx->cbp && !ctx->qp_fixed) {
        int delta = src.qpDelta(ctx);
        ctx->mb_qp_delta = delta;
        ctx->qp = int((uint32_t(ctx->qp) + uint32_t(delta)) & 63);
    }
}

template <class Src>
int decodeLumaResidual(AvsDecContext* ctx, Src& src, int lumaClass)
{
    const int pitch = ctx->work_picture.pitch[0];
    for (int b = 0; b < 4; ++b) {
        if (!(ctx->cbp & (1 << b)))
            continue;
        uint8_t* dst = ctx->dst_y + (b >> 1) * 8 * pitch + (b & 1) * 8;
        if (decodeResidual(ctx, src, lumaClass, false, ctx->qp, dst, pitch) < 0)
            return -1;
    }
    return 0;
}

template <class Src>
int decodeChromaResidual(AvsDecContext* ctx, Src& src)
{
    if ((ctx->cbp & 0x10) &&
        decodeResidual(ctx, src, kAvsVlcChroma, true, AvsChromaQp(ctx, ctx->qp, 1), ctx->dst_cb,
                       ctx->work_picture.pitch[1]) < 0)
        return -1;
    if ((ctx->cbp & 0x20) &&
        decodeResidual(ctx, src, kAvsVlcChroma, true, AvsChromaQp(ctx, ctx->qp, 2), ctx->dst_cr,
                       ctx->work_picture.pitch[2]) < 0)
        return -1;
    return 0;
}

template <class Src>
int decodeInterResidual(AvsDecContext* ctx, Src& src)
{
    int cbp = src.interCbp(ctx);
    if (cbp < 0)
        return -1;
    ctx->cbp = cbp;
    readQpDelta(ctx, src);
    if (decodeLumaResidual(ctx, src, kAvsVlcInter) < 0)
        return -1;
    return decodeChromaResidual(ctx, src);
}

// cbpCode >= 0: the pattern code came with mb_type.
template <class Src>
int decodeIntraMb(AvsDecContext* ctx, Src& src, int cbpCode)
{
    static constexpr int kIntraPos[4] = {4, 5, 7, 8};
    int* modes = ctx->intra_modes;
    for (int b = 0; b < 4; ++b) {
        int p = kIntraPos[b];
        int left = modes[p - 1], top = modes[p - 3];
        int predicted = (left < 0 || top < 0) ? 2 : (left < top ? left : top);
        modes[p] = src.lumaMode(ctx, b, predicted);
    }
    int chroma = src.chromaMode(ctx);
    if (chroma < 0 || chroma >= 7)
        return -1;
    ctx->chroma_coded = chroma;
    int luma[4] = {modes[4], modes[5], modes[7], modes[8]};
    int cmode = chroma;
    adaptIntraModes(ctx, luma, &cmode);
    int cbp = src.intraCbp(ctx, cbpCode);
    if (cbp < 0)
        return -1;
    ctx->cbp = cbp;
    readQpDelta(ctx, src);
    ctx->mb_type = kAvsMbI8x8;
    markIntra(ctx);
    if (ctx->pic.picture_coding_type != kAvsPictureB)
        ctx->col_type[ctx->mb_index] = kAvsMbI8x8;
    const int pitch = ctx->work_picture.pitch[0];
    for (int b = 0; b < 4; ++b) {
        AvsIntraPredLuma(ctx, b, luma[b]);
        if (ctx->cbp & (1 << b)) {
            uint8_t* dst = ctx->dst_y + (b >> 1) * 8 * pitch + (b & 1) * 8;
            if (decodeResidual(ctx, src, kAvsVlcIntra, false, ctx->qp, dst, pitch) < 0)
                return -1;
        }
    }
    AvsIntraPredChroma(ctx, cmode);
    return decodeChromaResidual(ctx, src);
}

template <class Src>
int decodePMb(AvsDecContext* ctx, Src& src, int type)
{
    ctx->mb_type = type;
    int bits = ctx->pic.picture_reference_flag ? 0 : (ctx->field_pair ? 2 : 1);
    int r[4] = {0, 0, 0, 0};
    switch (type) {
    case kAvsMbPSkip: {
        int ref = (ctx->field_pair && ctx->pic.pb_field_enhanced_flag) ? 1 : 0;
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvC2, kMvPSkip, kSize16x16, ref);
        break;
    }
    case kAvsMbP16x16:
        r[0] = readRef(ctx, src, 0, 0, kSize16x16, bits);
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, r[0]);
        break;
    case kAvsMbP16x8:
        r[0] = readRef(ctx, src, 0, 0, kSize16x8, bits);
        r[1] = readRef(ctx, src, 0, 2, kSize16x8, bits);
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvC2, kMvTop, kSize16x8, r[0]);
        predictPartition(ctx, src, 0, kAvsMvX2, kAvsMvA1, kMvLeft, kSize16x8, r[1]);
        break;
    case kAvsMbP8x16:
        r[0] = readRef(ctx, src, 0, 0, kSize8x16, bits);
        r[1] = readRef(ctx, src, 0, 1, kSize8x16, bits);
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvB3, kMvLeft, kSize8x16, r[0]);
        predictPartition(ctx, src, 0, kAvsMvX1, kAvsMvC2, kMvTopRight, kSize8x16, r[1]);
        break;
    default:
        for (int b = 0; b < 4; ++b)
            r[b] = readRef(ctx, src, 0, b, kSize8x8, bits);
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvB3, kMvMedian, kSize8x8, r[0]);
        predictPartition(ctx, src, 0, kAvsMvX1, kAvsMvC2, kMvMedian, kSize8x8, r[1]);
        predictPartition(ctx, src, 0, kAvsMvX2, kAvsMvX1, kMvMedian, kSize8x8, r[2]);
        predictPartition(ctx, src, 0, kAvsMvX3, kAvsMvX0, kMvMedian, kSize8x8, r[3]);
        break;
    }
    bool weighted = type != kAvsMbPSkip && ctx->slice.mb_weighting_flag && src.weighting(ctx);
    AvsMv* col = ctx->col_mv + 4 * ctx->mb_index;
    for (int b = 0; b < 4; ++b)
        col[b] = ctx->mv[kBlockPos[b]];
    ctx->col_type[ctx->mb_index] = uint8_t(type);
    AvsMotionCompensate(ctx, weighted);
    if (type == kAvsMbPSkip) {
        ctx->cbp = 0;
        return 0;
    }
    return decodeInterResidual(ctx, src);
}

template <class Src>
void decodeB8x8(AvsDecContext* ctx, Src& src, int bits, bool* spatialDone, AvsMv* spatial)
{
    int sub[4], kf[4] = {}, kb[4] = {};
    for (int& s : sub)
        s = src.subType(ctx);
    for (int b = 0; b < 4; ++b)
        if (sub[b] == 1 || sub[b] == 3)
            kf[b] = readRef(ctx, src, 0, b, kSize8x8, bits);
    for (int b = 0; b < 4; ++b)
        if (sub[b] == 2)
            kb[b] = readRef(ctx, src, 1, b, kSize8x8, bits);
    for (int b = 0; b < 4; ++b) {
        int pos = kBlockPos[b];
        if (sub[b] == 0) {
            directBlock(ctx, b, spatialDone, spatial);
        } else if (sub[b] != 2) {
            predictPartition(ctx, src, 0, pos, pos - 3, kMvMedian, kSize8x8, kf[b]);
            if (sub[b] == 3)
                deriveSymmetric(ctx, pos, kSize8x8);
        }
    }
    for (int b = 0; b < 4; ++b)
        if (sub[b] == 2)
            predictPartition(ctx, src, 1, kBlockPos[b], kBlockPos[b] - 3, kMvMedian, kSize8x8,
                             kb[b]);
}

// The 16x8 and 8x16 B types: two reference indices, then the predictions
// the type's flags name.
template <class Src>
void decodeBPartitions(AvsDecContext* ctx, Src& src, int type, int bits)
{
    const uint8_t flags = kAvsMbFlags[type];
    bool h = flags & kAvsSplitH;
    BlockSize size = h ? kSize16x8 : kSize8x16;
    int block1 = h ? 2 : 1;
    int k0 = readRef(ctx, src, (flags & kAvsFwd0) ? 0 : 1, 0, size, bits);
    int k1 = readRef(ctx, src, (flags & kAvsFwd1) ? 0 : 1, block1, size, bits);
    int pos0 = kAvsMvX0, pos1 = h ? kAvsMvX2 : kAvsMvX1;
    int cand0 = h ? kAvsMvC2 : kAvsMvB3, cand1 = h ? kAvsMvA1 : kAvsMvC2;
    MvMode mode0 = h ? kMvTop : kMvLeft, mode1 = h ? kMvLeft : kMvTopRight;
    if (flags & kAvsFwd0) {
        predictPartition(ctx, src, 0, pos0, cand0, mode0, size, k0);
        if (flags & kAvsSym0)
            deriveSymmetric(ctx, pos0, size);
    }
    if (flags & kAvsFwd1) {
        predictPartition(ctx, src, 0, pos1, cand1, mode1, size, k1);
        if (flags & kAvsSym1)
            deriveSymmetric(ctx, pos1, size);
    }
    if (flags & kAvsBwd0)
        predictPartition(ctx, src, 1, pos0, cand0, mode0, size, k0);
    if (flags & kAvsBwd1)
        predictPartition(ctx, src, 1, pos1, cand1, mode1, size, k1);
}

template <class Src>
int decodeBMb(AvsDecContext* ctx, Src& src, int type)
{
    ctx->mb_type = type;
    for (int b = 0; b < 4; ++b) {
        ctx->mv[kBlockPos[b]] = kAvsMvDirect;
        ctx->mv[kAvsMvBwd + kBlockPos[b]] = kAvsMvDirect;
    }
    int bits = (ctx->field_pair && !ctx->pic.picture_reference_flag) ? 1 : 0;
    bool spatialDone = false;
    AvsMv spatial[2];
    if (type == kAvsMbBSkip || type == kAvsMbBDirect) {
        for (int b = 0; b < 4; ++b)
            directBlock(ctx, b, &spatialDone, spatial);
    } else if (type == kAvsMbBFwd16x16 || type == kAvsMbBSym16x16) {
        int k = readRef(ctx, src, 0, 0, kSize16x16, bits);
        predictPartition(ctx, src, 0, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, k);
        if (type == kAvsMbBSym16x16)
            deriveSymmetric(ctx, kAvsMvX0, kSize16x16);
    } else if (type == kAvsMbBBwd16x16) {
        int k = readRef(ctx, src, 1, 0, kSize16x16, bits);
        predictPartition(ctx, src, 1, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, k);
    } else if (type == kAvsMbB8x8) {
        decodeB8x8(ctx, src, bits, &spatialDone, spatial);
    } else {
        decodeBPartitions(ctx, src, type, bits);
    }
    bool weighted = type != kAvsMbBSkip && ctx->slice.mb_weighting_flag && src.weighting(ctx);
    AvsMotionCompensate(ctx, weighted);
    if (type == kAvsMbBSkip) {
        ctx->cbp = 0;
        return 0;
    }
    return decodeInterResidual(ctx, src);
}

template <class Src>
int decodeSkipped(AvsDecContext* ctx, Src& src)
{
    return ctx->pic.picture_coding_type == kAvsPictureB ? decodeBMb(ctx, src, kAvsMbBSkip)
                                                        : decodePMb(ctx, src, kAvsMbPSkip);
}

// The slice loop of the arithmetic-coded syntax. The source also provides
//   int  skipRun(ctx)                 -1 invalid
//   bool endAfterRun(ctx, run)        the slice ends after this skip run
//   bool endOfSlice(ctx)              after a coded macroblock
//   int  mbType(ctx)                  type number (I_8x8 for intra), -1 invalid
//   bool broken()                     the data ran out long ago
template <class Src>
int runAecSlice(AvsDecContext* ctx, Src& src)
{
    const bool skipMode = ctx->inter_allowed && ctx->pic.skip_mode_flag;
    for (;;) {
        if (skipMode) {
            int run = src.skipRun(ctx);
            if (run < 0)
                return -1;
            bool end = src.endAfterRun(ctx, run);
            for (; run > 0; --run) {
                AvsStartMacroblock(ctx);
                AvsAecStartMacroblock(ctx);
                decodeSkipped(ctx, src);
                AvsAecEndMacroblock(ctx);
                if (AvsEndMacroblock(ctx))
                    return 0;
            }
            if (end)
                return 0;
        }
        AvsStartMacroblock(ctx);
        AvsAecStartMacroblock(ctx);
        int type = ctx->inter_allowed ? src.mbType(ctx) : kAvsMbI8x8;
        int r;
        if (type < 0)
            r = -1;
        else if (type == kAvsMbI8x8)
            r = decodeIntraMb(ctx, src, -1);
        else if (type >= kAvsMbBSkip)
            r = decodeBMb(ctx, src, type);
        else
            r = decodePMb(ctx, src, type);
        if (r < 0 || src.broken())
            return -1;
        AvsAecEndMacroblock(ctx);
        if (AvsEndMacroblock(ctx))
            return 0;
        if (src.endOfSlice(ctx))
            return 0;
    }
}

} // namespace avsmb
