// The variable-length macroblock layer: the slice loop, intra, P and B
// macroblocks, motion-vector prediction with direct and symmetric modes, and
// residual decoding with dequantisation.
#include "avsdec/avs_context.h"
#include "avsdec/avs_dsp.h"
#include "avsdec/avs_tables.h"

#include <algorithm>
#include <cstdlib>

const uint8_t kAvsMbFlags[kAvsMbTypeCount] = {
    0x00, 0x00, 0x00, 0x40, 0x80, 0xC0,                   // I_8x8, P types
    0xC0, 0xC0, 0x00, 0x00, 0x00,                         // B skip .. sym 16x16
    0x43, 0x83, 0x4C, 0x8C, 0x49, 0x89, 0x46, 0x86, 0x63, // B 16x8 / 8x16 pairs
    0xA3, 0x66, 0xA6, 0x53, 0x93, 0x59, 0x99, 0x73, 0xB3, //
    0xC0,                                                 // B_8x8
};

namespace {

// Intra mode adaptation for missing neighbours (-1: not possible).
constexpr int kLumaNoLeft[8] = {0, -1, 6, -1, -1, 7, 6, 7};
constexpr int kLumaNoTop[8] = {-1, 1, 5, -1, -1, 5, 7, 7};
constexpr int kChromaNoLeft[7] = {5, -1, 2, -1, 6, 5, 6};
constexpr int kChromaNoTop[7] = {4, 1, -1, -1, 4, 6, 6};

constexpr int kBlockPos[4] = {kAvsMvX0, kAvsMvX1, kAvsMvX2, kAvsMvX3};
constexpr int kIntraPos[4] = {4, 5, 7, 8};

enum MvMode { kMvMedian, kMvLeft, kMvTop, kMvTopRight, kMvPSkip, kMvBSkip };
enum BlockSize { kSize16x16, kSize16x8, kSize8x16, kSize8x8 };

int mapMode(const int* table, int mode)
{
    return mode < 0 ? -1 : table[mode];
}

// 512 / d for the temporal distances 0..511 (0 for d = 0).
struct Reciprocals {
    int v[512];
    Reciprocals()
    {
        v[0] = 0;
        for (int d = 1; d < 512; ++d)
            v[d] = 512 / d;
    }
};
const Reciprocals kRecip512;

inline int scaleComponent(int v, int targetDist, int candDist)
{
    int64_t a = int64_t(std::abs(v)) * targetDist * kRecip512.v[candDist & 511];
    int s = int((a + 256) >> 9);
    return v < 0 ? -s : s;
}

inline int median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

inline int16_t wrap16(int v)
{
    return int16_t(uint16_t(uint32_t(v)));
}

// Vector prediction for the entry at pos of one direction's cache.
void predictVector(const AvsMv* m, int pos, int cand, MvMode mode, int ref, int dist, int* px,
                   int* py)
{
    const AvsMv& a = m[pos - 1];
    const AvsMv& b = m[pos - 4];
    const AvsMv& c = m[cand].ref == kAvsRefNotAvailable ? m[pos - 5] : m[cand];
    if (mode == kMvPSkip) {
        if (a.ref == kAvsRefNotAvailable || b.ref == kAvsRefNotAvailable ||
            (a.x == 0 && a.y == 0 && a.ref == ref) || (b.x == 0 && b.y == 0 && b.ref == ref)) {
            *px = *py = 0;
            return;
        }
    }
    int usable = (a.ref >= 0) + (b.ref >= 0) + (c.ref >= 0);
    const AvsMv* pick = nullptr;
    if (usable == 1)
        pick = a.ref >= 0 ? &a : (b.ref >= 0 ? &b : &c);
    else if (mode == kMvLeft && a.ref == ref)
        pick = &a;
    else if (mode == kMvTop && b.ref == ref)
        pick = &b;
    else if (mode == kMvTopRight && c.ref == ref)
        pick = &c;
    if (pick) {
        *px = pick->x;
        *py = pick->y;
        return;
    }
    int ax = scaleComponent(a.x, dist, a.dist), ay = scaleComponent(a.y, dist, a.dist);
    int bx = scaleComponent(b.x, dist, b.dist), by = scaleComponent(b.y, dist, b.dist);
    int cx = scaleComponent(c.x, dist, c.dist), cy = scaleComponent(c.y, dist, c.dist);
    int dAB = std::abs(ax - bx) + std::abs(ay - by);
    int dBC = std::abs(bx - cx) + std::abs(by - cy);
    int dCA = std::abs(cx - ax) + std::abs(cy - ay);
    int mid = median3(dAB, dBC, dCA);
    if (mid == dAB) {
        *px = cx;
        *py = cy;
    } else if (mid == dBC) {
        *px = ax;
        *py = ay;
    } else {
        *px = bx;
        *py = by;
    }
}

void storeVector(AvsMv* m, int pos, BlockSize size, AvsMv v)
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

// Predicts (and for coded modes adds the vector difference to) the vector
// of one partition and stores it over the entries the partition covers.
void predictPartition(AvsDecContext* ctx, int list, int pos, int cand, MvMode mode,
                      BlockSize size, int ref)
{
    AvsMv* m = ctx->mv + list * kAvsMvBwd;
    const AvsRefList& refs = list ? ctx->bwd : ctx->fwd;
    int dist = refs.dist[ref & 3];
    int x, y;
    predictVector(m, pos, cand, mode, ref, dist, &x, &y);
    if (mode != kMvPSkip && mode != kMvBSkip) {
        // Vectors are 16-bit: the sum wraps like the stored value does.
        x = int(uint32_t(x) + uint32_t(AvsReadSe(&ctx->br)));
        y = int(uint32_t(y) + uint32_t(AvsReadSe(&ctx->br)));
    }
    storeVector(m, pos, size, AvsMv{wrap16(x), wrap16(y), int16_t(dist), int16_t(ref)});
}

// Backward vector of a symmetric entry from its forward vector.
void deriveSymmetric(AvsDecContext* ctx, int pos, BlockSize size)
{
    const AvsMv& f = ctx->mv[pos];
    int k = f.ref & 1;
    int b = ctx->field_pair ? 1 - k : 0;
    int64_t factor = ctx->sym_factor[k];
    int x = -int((f.x * factor + 256) >> 9);
    int y = -int((f.y * factor + 256) >> 9);
    storeVector(ctx->mv + kAvsMvBwd, pos, size,
                AvsMv{wrap16(x), wrap16(y), int16_t(ctx->bwd.dist[b]), int16_t(b)});
}

int readRefIndex(AvsDecContext* ctx, int bits)
{
    return bits ? int(AvsReadBits(&ctx->br, bits)) : 0;
}

// ------------------------------------------------------------- residual ----

int16_t saturate16(int64_t v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

int decodeResidualBlock(AvsDecContext* ctx, int cls, int qp, uint8_t* dst, int pitch)
{
    AvsBitReader* br = &ctx->br;
    const AvsVlcSet& set = g_avs_vlc_set[cls];
    int levels[65];
    int runs[65];
    int n = 0;
    int t = 0;
    const AvsVlcTable* table = set.tables;
    while (n < 65) {
        uint32_t code = AvsReadExpGolomb(br, table->order);
        int level, run;
        if (code < uint32_t(kAvsVlcCodes)) {
            const AvsVlcEntry& e = table->entry[code];
            if (e.run == kAvsVlcUnused)
                return -1;
            if (e.level == 0)
                break;
            level = e.level;
            run = e.run;
            t = e.next;
        } else {
            uint32_t esc = code - kAvsVlcEscapeCode;
            uint32_t r = esc >> 1;
            run = r > 64 ? 64 : int(r);
            uint32_t e = AvsReadExpGolomb(br, set.escape_order);
            int offset = run <= table->max_run ? table->ref_level[run] : 1;
            int64_t mag = int64_t(e) + offset;
            if (mag > (1 << 20))
                mag = 1 << 20;
            level = (esc & 1) ? int(mag) : -int(mag);
            int cl = AvsVlcClassOf(set, uint32_t(mag));
            if (cl > t)
                t = cl;
        }
        table = set.tables + t;
        levels[n] = level;
        runs[n] = run;
        ++n;
    }
    const int mul = kAvsDequant[qp];
    const int shift = kAvsDequantShift[qp];
    const int64_t round = int64_t(1) << (shift - 1);
    const uint8_t* scan = ctx->scan;
    int16_t* coef = ctx->coef;
    int pos = -1;
    const bool weighted = ctx->pic.weighting_quant_flag != 0;
    for (int i = n - 1; i >= 0; --i) {
        pos += runs[i] + 1;
        if (pos > 63) {
            for (int z = 0; z < 64; ++z)
                coef[z] = 0;
            return -1;
        }
        int z = scan[pos];
        int64_t lv = levels[i];
        if (weighted)
            lv = (((int64_t(ctx->wq_matrix[z]) * lv) >> 3) * mul) >> 4;
        else
            lv *= mul;
        coef[z] = saturate16((lv + round) >> shift);
    }
    g_avs_dsp.idct_add(dst, coef, pitch);
    return 0;
}

// mb_qp_delta; the QP wraps modulo 64.
void readQpDelta(AvsDecContext* ctx)
{
    if (ctx->cbp && !ctx->qp_fixed) {
        int32_t delta = AvsReadSe(&ctx->br);
        ctx->qp = int((uint32_t(ctx->qp) + uint32_t(delta)) & 63);
    }
}

int decodeLumaResidual(AvsDecContext* ctx, int lumaClass)
{
    const int pitch = ctx->work_picture.pitch[0];
    for (int b = 0; b < 4; ++b) {
        if (!(ctx->cbp & (1 << b)))
            continue;
        uint8_t* dst = ctx->dst_y + (b >> 1) * 8 * pitch + (b & 1) * 8;
        if (decodeResidualBlock(ctx, lumaClass, ctx->qp, dst, pitch) < 0)
            return -1;
    }
    return 0;
}

int decodeChromaResidual(AvsDecContext* ctx)
{
    if ((ctx->cbp & 0x10) &&
        decodeResidualBlock(ctx, kAvsVlcChroma, AvsChromaQp(ctx, ctx->qp, 1), ctx->dst_cb,
                            ctx->work_picture.pitch[1]) < 0)
        return -1;
    if ((ctx->cbp & 0x20) &&
        decodeResidualBlock(ctx, kAvsVlcChroma, AvsChromaQp(ctx, ctx->qp, 2), ctx->dst_cr,
                            ctx->work_picture.pitch[2]) < 0)
        return -1;
    return 0;
}

int decodeInterResidual(AvsDecContext* ctx)
{
    uint32_t code = AvsReadUe(&ctx->br);
    if (code > 63)
        return -1;
    ctx->cbp = kAvsCbpInter[code];
    readQpDelta(ctx);
    if (decodeLumaResidual(ctx, kAvsVlcInter) < 0)
        return -1;
    return decodeChromaResidual(ctx);
}

// ---------------------------------------------------------------- intra ----

void markIntra(AvsDecContext* ctx)
{
    for (int b = 0; b < 4; ++b) {
        ctx->mv[kBlockPos[b]] = kAvsMvIntra;
        ctx->mv[kAvsMvBwd + kBlockPos[b]] = kAvsMvIntra;
    }
}

int decodeIntraMb(AvsDecContext* ctx, int cbpCode)
{
    AvsBitReader* br = &ctx->br;
    int* modes = ctx->intra_modes;
    for (int b = 0; b < 4; ++b) {
        int p = kIntraPos[b];
        int left = modes[p - 1], top = modes[p - 3];
        int predicted = (left < 0 || top < 0) ? 2 : std::min(left, top);
        int mode = predicted;
        if (!AvsReadBit(br)) {
            int rem = int(AvsReadBits(br, 2));
            mode = rem + (rem >= predicted);
        }
        modes[p] = mode;
    }
    uint32_t chroma = AvsReadUe(br);
    if (chroma >= 7)
        return -1;
    int luma[4] = {modes[4], modes[5], modes[7], modes[8]};
    int cmode = int(chroma);
    if (!(ctx->avail & kAvsAvailLeft)) {
        luma[0] = mapMode(kLumaNoLeft, luma[0]);
        luma[2] = mapMode(kLumaNoLeft, luma[2]);
        cmode = mapMode(kChromaNoLeft, cmode);
    }
    if (!(ctx->avail & kAvsAvailTop)) {
        luma[0] = mapMode(kLumaNoTop, luma[0]);
        luma[1] = mapMode(kLumaNoTop, luma[1]);
        cmode = mapMode(kChromaNoTop, cmode);
    }
    for (int& l : luma)
        l = l < 0 ? 0 : l;
    cmode = cmode < 0 ? 0 : cmode;
    if (cbpCode < 0) {
        uint32_t code = AvsReadUe(br);
        if (code > 63)
            return -1;
        cbpCode = int(code);
    }
    ctx->cbp = kAvsCbpIntra[cbpCode];
    readQpDelta(ctx);
    ctx->mb_type = kAvsMbI8x8;
    markIntra(ctx);
    if (ctx->pic.picture_coding_type != kAvsPictureB)
        ctx->col_type[ctx->mb_index] = kAvsMbI8x8;
    const int pitch = ctx->work_picture.pitch[0];
    for (int b = 0; b < 4; ++b) {
        AvsIntraPredLuma(ctx, b, luma[b]);
        if (ctx->cbp & (1 << b)) {
            uint8_t* dst = ctx->dst_y + (b >> 1) * 8 * pitch + (b & 1) * 8;
            if (decodeResidualBlock(ctx, kAvsVlcIntra, ctx->qp, dst, pitch) < 0)
                return -1;
        }
    }
    AvsIntraPredChroma(ctx, cmode);
    return decodeChromaResidual(ctx);
}

// -------------------------------------------------------------------- P ----

int decodePMb(AvsDecContext* ctx, int type)
{
    AvsBitReader* br = &ctx->br;
    ctx->mb_type = type;
    int refBits = ctx->pic.picture_reference_flag ? 0 : (ctx->field_pair ? 2 : 1);
    int r[4] = {0, 0, 0, 0};
    switch (type) {
    case kAvsMbPSkip: {
        int ref = (ctx->field_pair && ctx->pic.pb_field_enhanced_flag) ? 1 : 0;
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvC2, kMvPSkip, kSize16x16, ref);
        break;
    }
    case kAvsMbP16x16:
        r[0] = readRefIndex(ctx, refBits);
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, r[0]);
        break;
    case kAvsMbP16x8:
        r[0] = readRefIndex(ctx, refBits);
        r[1] = readRefIndex(ctx, refBits);
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvC2, kMvTop, kSize16x8, r[0]);
        predictPartition(ctx, 0, kAvsMvX2, kAvsMvA1, kMvLeft, kSize16x8, r[1]);
        break;
    case kAvsMbP8x16:
        r[0] = readRefIndex(ctx, refBits);
        r[1] = readRefIndex(ctx, refBits);
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvB3, kMvLeft, kSize8x16, r[0]);
        predictPartition(ctx, 0, kAvsMvX1, kAvsMvC2, kMvTopRight, kSize8x16, r[1]);
        break;
    default:
        for (int& v : r)
            v = readRefIndex(ctx, refBits);
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvB3, kMvMedian, kSize8x8, r[0]);
        predictPartition(ctx, 0, kAvsMvX1, kAvsMvC2, kMvMedian, kSize8x8, r[1]);
        predictPartition(ctx, 0, kAvsMvX2, kAvsMvX1, kMvMedian, kSize8x8, r[2]);
        predictPartition(ctx, 0, kAvsMvX3, kAvsMvX0, kMvMedian, kSize8x8, r[3]);
        break;
    }
    bool weighted = type != kAvsMbPSkip && ctx->slice.mb_weighting_flag && AvsReadBit(br);
    AvsMv* col = ctx->col_mv + 4 * ctx->mb_index;
    for (int b = 0; b < 4; ++b)
        col[b] = ctx->mv[kBlockPos[b]];
    ctx->col_type[ctx->mb_index] = uint8_t(type);
    AvsMotionCompensate(ctx, weighted);
    if (type == kAvsMbPSkip) {
        ctx->cbp = 0;
        return 0;
    }
    return decodeInterResidual(ctx);
}

// -------------------------------------------------------------------- B ----

// Spatial prediction of both directions over the whole macroblock, used by
// direct blocks whose co-located macroblock is intra.
void spatialDirect(AvsDecContext* ctx, AvsMv* fwd, AvsMv* bwd)
{
    int x, y;
    int fd = ctx->fwd.dist[0], bd = ctx->bwd.dist[0];
    predictVector(ctx->mv, kAvsMvX0, kAvsMvC2, kMvBSkip, 0, fd, &x, &y);
    *fwd = AvsMv{wrap16(x), wrap16(y), int16_t(fd), 0};
    predictVector(ctx->mv + kAvsMvBwd, kAvsMvX0, kAvsMvC2, kMvBSkip, 0, bd, &x, &y);
    *bwd = AvsMv{wrap16(x), wrap16(y), int16_t(bd), 0};
}

// The co-located macroblock index, block and vertical vector conversion.
void locateColocated(const AvsDecContext* ctx, int block, int* mb, int* blk, int* vscale)
{
    const int w = ctx->mb_width;
    *vscale = 0; // 0 none, 1 field to frame (x2), -1 frame to field (/2)
    if (!ctx->field_pair) {
        if (!ctx->col_is_field) {
            *mb = ctx->mb_index;
            *blk = block;
            return;
        }
        *mb = ctx->col_field * ctx->mb_half + (ctx->mb_y / 2) * w + ctx->mb_x;
        *blk = (ctx->mb_y & 1) * 2 + (block & 1);
        *vscale = 1;
        return;
    }
    int fieldRow = ctx->mb_y - ctx->field_row_offset;
    if (ctx->col_is_field) {
        *mb = ctx->col_field * ctx->mb_half + fieldRow * w + ctx->mb_x;
        *blk = block;
        return;
    }
    *mb = (2 * fieldRow + (block >> 1)) * w + ctx->mb_x;
    *blk = block;
    *vscale = -1;
}

inline int directForward(int v, int t, int dist)
{
    int64_t p = int64_t(t) * (1 + int64_t(std::abs(v)) * dist) - 1;
    int r = int(p >> 14);
    return v <= 0 ? -r : r;
}

void directBlock(AvsDecContext* ctx, int block, bool* spatialDone, AvsMv* spatial)
{
    int mb, blk, vscale;
    locateColocated(ctx, block, &mb, &blk, &vscale);
    int pos = kBlockPos[block];
    if (mb < 0 || mb >= ctx->mb_total || ctx->col_type[mb] == kAvsMbI8x8) {
        if (!*spatialDone) {
            spatialDirect(ctx, &spatial[0], &spatial[1]);
            *spatialDone = true;
        }
        ctx->mv[pos] = spatial[0];
        ctx->mv[kAvsMvBwd + pos] = spatial[1];
        return;
    }
    const AvsMv& c = ctx->col_mv[4 * mb + blk];
    int t = ctx->direct_scale[c.ref & 3];
    int fd = ctx->fwd.dist[0], bd = ctx->bwd.dist[0];
    int cy = c.y;
    if (vscale > 0)
        cy *= 2;
    else if (vscale < 0)
        cy /= 2;
    // mvFw = sign(v) ((t (1 + |v| F) - 1) >> 14), mvBw likewise with the
    // opposite sign and the backward distance.
    ctx->mv[pos] = AvsMv{wrap16(directForward(c.x, t, fd)), wrap16(directForward(cy, t, fd)),
                         int16_t(fd), 0};
    ctx->mv[kAvsMvBwd + pos] = AvsMv{wrap16(-directForward(c.x, t, bd)),
                                     wrap16(-directForward(cy, t, bd)), int16_t(bd), 0};
}

int decodeBMb(AvsDecContext* ctx, int type)
{
    AvsBitReader* br = &ctx->br;
    ctx->mb_type = type;
    for (int b = 0; b < 4; ++b) {
        ctx->mv[kBlockPos[b]] = kAvsMvDirect;
        ctx->mv[kAvsMvBwd + kBlockPos[b]] = kAvsMvDirect;
    }
    int refBits = (ctx->field_pair && !ctx->pic.picture_reference_flag) ? 1 : 0;
    bool spatialDone = false;
    AvsMv spatial[2];
    if (type == kAvsMbBSkip || type == kAvsMbBDirect) {
        for (int b = 0; b < 4; ++b)
            directBlock(ctx, b, &spatialDone, spatial);
    } else if (type == kAvsMbBFwd16x16 || type == kAvsMbBSym16x16) {
        int k = readRefIndex(ctx, refBits);
        predictPartition(ctx, 0, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, k);
        if (type == kAvsMbBSym16x16)
            deriveSymmetric(ctx, kAvsMvX0, kSize16x16);
    } else if (type == kAvsMbBBwd16x16) {
        int k = readRefIndex(ctx, refBits);
        predictPartition(ctx, 1, kAvsMvX0, kAvsMvC2, kMvMedian, kSize16x16, k);
    } else if (type == kAvsMbB8x8) {
        int sub[4], kf[4] = {}, kb[4] = {};
        for (int& s : sub)
            s = int(AvsReadBits(br, 2));
        for (int b = 0; b < 4; ++b)
            if (sub[b] == 1 || sub[b] == 3)
                kf[b] = readRefIndex(ctx, refBits);
        for (int b = 0; b < 4; ++b)
            if (sub[b] == 2)
                kb[b] = readRefIndex(ctx, refBits);
        for (int b = 0; b < 4; ++b) {
            int pos = kBlockPos[b];
            if (sub[b] == 0) {
                directBlock(ctx, b, &spatialDone, spatial);
            } else if (sub[b] != 2) {
                predictPartition(ctx, 0, pos, pos - 3, kMvMedian, kSize8x8, kf[b]);
                if (sub[b] == 3)
                    deriveSymmetric(ctx, pos, kSize8x8);
            }
        }
        for (int b = 0; b < 4; ++b)
            if (sub[b] == 2)
                predictPartition(ctx, 1, kBlockPos[b], kBlockPos[b] - 3, kMvMedian, kSize8x8, kb[b]);
    } else {
        const uint8_t flags = kAvsMbFlags[type];
        int k0 = readRefIndex(ctx, refBits);
        int k1 = readRefIndex(ctx, refBits);
        bool h = flags & kAvsSplitH;
        int pos0 = kAvsMvX0, pos1 = h ? kAvsMvX2 : kAvsMvX1;
        int cand0 = h ? kAvsMvC2 : kAvsMvB3, cand1 = h ? kAvsMvA1 : kAvsMvC2;
        MvMode mode0 = h ? kMvTop : kMvLeft, mode1 = h ? kMvLeft : kMvTopRight;
        BlockSize size = h ? kSize16x8 : kSize8x16;
        if (flags & kAvsFwd0) {
            predictPartition(ctx, 0, pos0, cand0, mode0, size, k0);
            if (flags & kAvsSym0)
                deriveSymmetric(ctx, pos0, size);
        }
        if (flags & kAvsFwd1) {
            predictPartition(ctx, 0, pos1, cand1, mode1, size, k1);
            if (flags & kAvsSym1)
                deriveSymmetric(ctx, pos1, size);
        }
        if (flags & kAvsBwd0)
            predictPartition(ctx, 1, pos0, cand0, mode0, size, k0);
        if (flags & kAvsBwd1)
            predictPartition(ctx, 1, pos1, cand1, mode1, size, k1);
    }
    bool weighted = type != kAvsMbBSkip && ctx->slice.mb_weighting_flag && AvsReadBit(br);
    AvsMotionCompensate(ctx, weighted);
    if (type == kAvsMbBSkip) {
        ctx->cbp = 0;
        return 0;
    }
    return decodeInterResidual(ctx);
}

int decodeSkipped(AvsDecContext* ctx)
{
    return ctx->pic.picture_coding_type == kAvsPictureB ? decodeBMb(ctx, kAvsMbBSkip)
                                                        : decodePMb(ctx, kAvsMbPSkip);
}

int decodeCodedMb(AvsDecContext* ctx)
{
    if (!ctx->inter_allowed)
        return decodeIntraMb(ctx, -1);
    uint64_t t = AvsReadUe(&ctx->br) + uint64_t(ctx->pic.skip_mode_flag);
    if (ctx->pic.picture_coding_type == kAvsPictureB) {
        uint64_t n = t + kAvsMbBSkip;
        if (n <= kAvsMbB8x8)
            return decodeBMb(ctx, int(n));
        return n - 30 > 63 ? -1 : decodeIntraMb(ctx, int(n - 30));
    }
    uint64_t n = t + kAvsMbPSkip;
    if (n <= kAvsMbP8x8)
        return decodePMb(ctx, int(n));
    return n - 6 > 63 ? -1 : decodeIntraMb(ctx, int(n - 6));
}

} // namespace

void AvsStartMacroblock(AvsDecContext* ctx)
{
    const int x = ctx->mb_x;
    unsigned avail = x > 0 ? kAvsAvailLeft : 0;
    if (ctx->mb_y > ctx->slice_first_row) {
        avail |= kAvsAvailTop;
        if (x + 1 < ctx->mb_width)
            avail |= kAvsAvailTopRight;
        if (x > 0)
            avail |= kAvsAvailTopLeft;
    }
    ctx->avail = avail;
    for (int list = 0; list < 2; ++list) {
        AvsMv* m = ctx->mv + list * kAvsMvBwd;
        const AvsMv* top = ctx->top_mv[list] + 2 * x;
        if (!(avail & kAvsAvailLeft))
            m[kAvsMvA1] = m[kAvsMvA3] = kAvsMvNotAvailable;
        if (avail & kAvsAvailTop) {
            m[kAvsMvB2] = top[0];
            m[kAvsMvB3] = top[1];
        } else {
            m[kAvsMvB2] = m[kAvsMvB3] = kAvsMvNotAvailable;
        }
        m[kAvsMvC2] = (avail & kAvsAvailTopRight) ? top[2] : kAvsMvNotAvailable;
        if (!(avail & kAvsAvailTopLeft))
            m[kAvsMvD3] = kAvsMvNotAvailable;
        m[kAvsMvNever] = kAvsMvNotAvailable;
    }
    int* modes = ctx->intra_modes;
    if (!(avail & kAvsAvailLeft))
        modes[3] = modes[6] = -1;
    if (avail & kAvsAvailTop) {
        modes[1] = ctx->top_intra[2 * x];
        modes[2] = ctx->top_intra[2 * x + 1];
    } else {
        modes[1] = modes[2] = -1;
    }
}

bool AvsEndMacroblock(AvsDecContext* ctx)
{
    const int x = ctx->mb_x;
    AvsComputeFilterInfo(ctx);
    for (int list = 0; list < 2; ++list) {
        AvsMv* m = ctx->mv + list * kAvsMvBwd;
        AvsMv* top = ctx->top_mv[list] + 2 * x;
        m[kAvsMvD3] = m[kAvsMvB3];
        m[kAvsMvA1] = m[kAvsMvX1];
        m[kAvsMvA3] = m[kAvsMvX3];
        top[0] = m[kAvsMvX2];
        top[1] = m[kAvsMvX3];
    }
    int* modes = ctx->intra_modes;
    if (ctx->mb_type == kAvsMbI8x8) {
        modes[3] = modes[5];
        modes[6] = modes[8];
        ctx->top_intra[2 * x] = int8_t(modes[7]);
        ctx->top_intra[2 * x + 1] = int8_t(modes[8]);
    } else {
        modes[3] = modes[6] = -1;
        ctx->top_intra[2 * x] = ctx->top_intra[2 * x + 1] = -1;
    }
    ++ctx->mb_index;
    ++ctx->mb_x;
    ctx->dst_y += 16;
    ctx->dst_cb += 8;
    ctx->dst_cr += 8;
    if (ctx->mb_x == ctx->mb_width) {
        ctx->mb_x = 0;
        ++ctx->mb_y;
        const AvsPictureBuffer& w = ctx->work_picture;
        int fieldRow = ctx->mb_y - ctx->field_row_offset;
        ctx->dst_y = w.plane[0] + fieldRow * 16 * w.pitch[0];
        ctx->dst_cb = w.plane[1] + fieldRow * 8 * w.pitch[1];
        ctx->dst_cr = w.plane[2] + fieldRow * 8 * w.pitch[2];
        // The row above the one just finished can be filtered now: nothing
        // decoded later reads its unfiltered samples.
        AvsFilterMacroblocks(ctx, ctx->mb_index - ctx->mb_width);
    }
    if (ctx->field_pair && !ctx->second_field && ctx->mb_index == ctx->mb_half)
        return true;
    if (ctx->mb_index >= ctx->mb_total) {
        ctx->pic_done = true;
        return true;
    }
    return false;
}

int AvsDecodeSliceVlc(AvsDecContext* ctx)
{
    AvsBitReader* br = &ctx->br;
    const bool skipMode = ctx->inter_allowed && ctx->pic.skip_mode_flag;
    for (;;) {
        if (skipMode) {
            uint32_t run = AvsReadUe(br);
            for (; run > 0; --run) {
                AvsStartMacroblock(ctx);
                decodeSkipped(ctx);
                if (AvsEndMacroblock(ctx))
                    return 0;
            }
            if (!AvsMoreData(br))
                return 0;
        }
        AvsStartMacroblock(ctx);
        if (decodeCodedMb(ctx) < 0)
            return -1;
        if (AvsEndMacroblock(ctx))
            return 0;
        if (!AvsMoreData(br))
            return 0;
    }
}

int AvsDecodeSliceAec(AvsDecContext*)
{
    // The arithmetic-coded macroblock layer is not part of this engine yet;
    // such slices are refused.
    return -1;
}
