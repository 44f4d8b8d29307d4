// The variable-length macroblock layer (slice loop and element reader) and
// the helpers of the shared macroblock decoders: motion-vector prediction
// with direct and symmetric modes, intra mode adaptation, and residual
// dequantisation.
#include "avsdec/avs_context.h"
#include "avsdec/avs_dsp.h"
#include "avsdec/avs_mb_layer.h"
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

// A mode of -1 passes through, so a mode that the first table ruled out is not revived by the
// second. With both neighbours missing, luma mode 2 becomes 6 and then 7.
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

// Works on the magnitude and restores the sign, so rounding is the same for both signs: -5 scaled
// from distance 2 to 4 gives -10. The 64-bit product is needed because 32768 * 511 * 512 exceeds
// 32 bits. A candidate distance of 0 gives 0.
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

int16_t saturate16(int64_t v)
{
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Spatial prediction of both directions over the whole macroblock, used by
// direct blocks whose co-located macroblock is intra.
void spatialDirect(AvsDecContext* ctx, AvsMv* fwd, AvsMv* bwd)
{
    using namespace avsmb;
    // Each list is predicted with its own distance from the neighbours of the whole macroblock, so
    // the result is the same for each block that uses it.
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
            // Same structure on both sides, so the position and the vector carry over unchanged.
            return;
        }
        *mb = ctx->col_field * ctx->mb_half + (ctx->mb_y / 2) * w + ctx->mb_x;
        *blk = (ctx->mb_y & 1) * 2 + (block & 1);
        *vscale = 1;
        // Two frame rows share one field row, the even row using its upper blocks and the odd row
        // its lower ones. Row 5, block 1 maps to field row 2, block 3.
        return;
    }
    // In the other direction one field row covers two frame rows: field row 3 reads frame row 6
    // for its upper blocks and row 7 for its lower ones.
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

// Scales by dist over the distance that t stands for. With t = 4096, which is distance 4, dist 2
// and v = 4, it computes (4096 * 9 - 1) >> 14 = 2, half the vector.
inline int directForward(int v, int t, int dist)
{
    int64_t p = int64_t(t) * (1 + int64_t(std::abs(v)) * dist) - 1;
    int r = int(p >> 14);
    return v <= 0 ? -r : r;
}

// Syntax elements of the variable-length path.
struct VlcSource {
    static constexpr bool kTracksAec = false;
    AvsBitReader* br;

    int lumaMode(AvsDecContext*, int, int predicted)
    {
        if (AvsReadBit(br))
            return predicted;
        int rem = int(AvsReadBits(br, 2));
        // The two bits skip over the predicted mode, which has its own one-bit code. With mode 2
        // predicted, remainders 0 to 3 mean modes 0, 1, 3 and 4.
        return rem + (rem >= predicted);
    }
    int chromaMode(AvsDecContext*)
    {
        uint32_t v = AvsReadUe(br);
        // Seven modes exist, and the adaptation tables have seven entries, so larger values must
        // not get through.
        return v >= 7 ? -1 : int(v);
    }
    int intraCbp(AvsDecContext*, int code)
    {
        // A negative code means the pattern is still in the stream. Otherwise the macroblock type
        // already carried it, and decodeCodedMb has limited it to 0..63.
        if (code < 0) {
            uint32_t c = AvsReadUe(br);
            if (c > 63)
                return -1;
            code = int(c);
        }
        return kAvsCbpIntra[code];
    }
    int interCbp(AvsDecContext*)
    {
        uint32_t code = AvsReadUe(br);
        return code > 63 ? -1 : kAvsCbpInter[code];
    }
    int qpDelta(AvsDecContext*) { return AvsReadSe(br); }
    int refIndex(AvsDecContext*, int, int, int bits) { return int(AvsReadBits(br, bits)); }
    void mvd(AvsDecContext*, int, int, int* dx, int* dy)
    {
        *dx = AvsReadSe(br);
        *dy = AvsReadSe(br);
    }
    int subType(AvsDecContext*) { return int(AvsReadBits(br, 2)); }
    bool weighting(AvsDecContext*) { return AvsReadBit(br) != 0; }
    int residual(AvsDecContext*, int cls, bool, int* levels, int* runs)
    {
        return AvsReadVlcPairs(br, cls, levels, runs);
    }
};

int decodeCodedMb(AvsDecContext* ctx, VlcSource& src)
{
    using namespace avsmb;
    // Without inter prediction no macroblock type is coded, and -1 makes the intra decoder read
    // the pattern itself.
    if (!ctx->inter_allowed)
        return decodeIntraMb(ctx, src, -1);
    // When skipped macroblocks are coded as runs, the skip type needs no code and the remaining
    // types move down by one; adding the flag undoes that. The 64-bit sum cannot wrap.
    uint64_t t = AvsReadUe(src.br) + uint64_t(ctx->pic.skip_mode_flag);
    if (ctx->pic.picture_coding_type == kAvsPictureB) {
        uint64_t n = t + kAvsMbBSkip;
        if (n <= kAvsMbB8x8)
            return decodeBMb(ctx, src, int(n));
        // Numbers past the last B type are intra macroblocks with the pattern code built in: n =
        // 35 gives code 5.
        return n - 30 > 63 ? -1 : decodeIntraMb(ctx, src, int(n - 30));
    }
    uint64_t n = t + kAvsMbPSkip;
    if (n <= kAvsMbP8x8)
        return decodePMb(ctx, src, int(n));
    return n - 6 > 63 ? -1 : decodeIntraMb(ctx, src, int(n - 6));
}

} // namespace

namespace avsmb {

// Predicts from the left, top and top-right neighbours. The result is not yet limited to 16 bits,
// so callers wrap it.
void predictVector(const AvsMv* m, int pos, int cand, MvMode mode, int ref, int dist, int* px,
                   int* py)
{
    const AvsMv& a = m[pos - 1];
    const AvsMv& b = m[pos - 4];
    // When the top-right neighbour is not available, the top-left one takes its place.
    const AvsMv& c = m[cand].ref == kAvsRefNotAvailable ? m[pos - 5] : m[cand];
    // A skipped P block does not move if its left or top neighbour is not available, or is at rest
    // with the same reference.
    if (mode == kMvPSkip) {
        if (a.ref == kAvsRefNotAvailable || b.ref == kAvsRefNotAvailable ||
            (a.x == 0 && a.y == 0 && a.ref == ref) || (b.x == 0 && b.y == 0 && b.ref == ref)) {
            *px = *py = 0;
            return;
        }
    }
    // A single usable neighbour is taken as it is, unscaled and whatever its reference. The
    // directional modes come next, and only with a matching reference.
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
    // The median is taken over the distances between the vectors, not over their components, and
    // the vector outside the median pair wins. For x values 0, 10 and 4 the distances are 10, 6
    // and 4, so the median pair is B and C, and A is used.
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
    fillPartition(m, pos, size, v);
}

// Mirrors the forward vector at pos, which must already be stored. A sym_factor of 1024 turns an x
// of 6 into -12.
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

// Fills one 8x8 block in both lists. spatialDone and spatial are shared by the blocks of a
// macroblock, so the spatial prediction is worked out at most once; the flag must start false for
// each macroblock.
void directBlock(AvsDecContext* ctx, int block, bool* spatialDone, AvsMv* spatial)
{
    int mb, blk, vscale;
    locateColocated(ctx, block, &mb, &blk, &vscale);
    int pos = kBlockPos[block];
    // The index is tested before it is used, and a position outside the picture is treated like an
    // intra macroblock.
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

// Only coded positions are written, so ctx->coef must be all zero on entry. Returns -1, with
// nothing added to the picture, when the runs go past position 63.
int applyResidual(AvsDecContext* ctx, const int* levels, const int* runs, int n, int qp,
                  uint8_t* dst, int pitch)
{
    const int mul = kAvsDequant[qp];
    const int shift = kAvsDequantShift[qp];
    const int64_t round = int64_t(1) << (shift - 1);
    const uint8_t* scan = ctx->scan;
    int16_t* coef = ctx->coef;
    int pos = -1;
    const bool weighted = ctx->pic.weighting_quant_flag != 0;
    // The pairs arrive from the highest frequency down, so they are walked backwards. Levels 1, 5
    // with runs 3, 0 put 5 at scan position 0 and 1 at position 4.
    for (int i = n - 1; i >= 0; --i) {
        pos += runs[i] + 1;
        if (pos > 63) {
            // Clears what was already written, which would otherwise leak into the next block.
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

// Blocks 0 and 2 touch the left edge and blocks 0 and 1 the top, so block 0 and the chroma mode
// may pass through both tables. A mode that remains impossible becomes 0.
void adaptIntraModes(const AvsDecContext* ctx, int* luma, int* cmode)
{
    if (!(ctx->avail & kAvsAvailLeft)) {
        luma[0] = mapMode(kLumaNoLeft, luma[0]);
        luma[2] = mapMode(kLumaNoLeft, luma[2]);
        *cmode = mapMode(kChromaNoLeft, *cmode);
    }
    if (!(ctx->avail & kAvsAvailTop)) {
        luma[0] = mapMode(kLumaNoTop, luma[0]);
        luma[1] = mapMode(kLumaNoTop, luma[1]);
        *cmode = mapMode(kChromaNoTop, *cmode);
    }
    for (int b = 0; b < 4; ++b)
        luma[b] = luma[b] < 0 ? 0 : luma[b];
    *cmode = *cmode < 0 ? 0 : *cmode;
}

// Both lists are marked, so that later macroblocks do not take leftover vectors for those of this
// one.
void markIntra(AvsDecContext* ctx)
{
    for (int b = 0; b < 4; ++b) {
        ctx->mv[kBlockPos[b]] = kAvsMvIntra;
        ctx->mv[kAvsMvBwd + kBlockPos[b]] = kAvsMvIntra;
    }
}

} // namespace avsmb

// Returns the number of pairs, or -1 for an unused code. Both arrays need room for 65 entries. A
// block that fills all 65 is refused later, since applyResidual runs past position 63.
int AvsReadVlcPairs(AvsBitReader* br, int cls, int* levels, int* runs)
{
    const AvsVlcSet& set = g_avs_vlc_set[cls];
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
            // The lowest bit of the escape is the sign and the rest is the run. A run cut to 64
            // still goes past the block's end and is refused there.
            uint32_t esc = code - kAvsVlcEscapeCode;
            uint32_t r = esc >> 1;
            run = r > 64 ? 64 : int(r);
            uint32_t e = AvsReadExpGolomb(br, set.escape_order);
            // The coded magnitude counts from an offset that depends on the run. The cap keeps the
            // sum within int.
            int offset = run <= table->max_run ? table->ref_level[run] : 1;
            int64_t mag = int64_t(e) + offset;
            if (mag > (1 << 20))
                mag = 1 << 20;
            level = (esc & 1) ? int(mag) : -int(mag);
            // After an escape the table can only move up; ordinary codes name their successor
            // directly.
            int cl = AvsVlcClassOf(set, uint32_t(mag));
            if (cl > t)
                t = cl;
        }
        table = set.tables + t;
        levels[n] = level;
        runs[n] = run;
        ++n;
    }
    return n;
}

// Loads the neighbour data of the current macroblock. The left and top-left entries were left in
// place by AvsEndMacroblock and are only cleared here when they do not apply.
void AvsStartMacroblock(AvsDecContext* ctx)
{
    const int x = ctx->mb_x;
    unsigned avail = x > 0 ? kAvsAvailLeft : 0;
    // Rows above the slice's first row belong to another slice and count as missing. The left side
    // needs no such test, since slices start at column 0.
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
        // top[2] still holds the row above, because each macroblock overwrites only its own two
        // entries when it ends.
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

// Passes this macroblock's data on to its right and lower neighbours and moves to the next
// position. Returns true when the slice has to stop, at the end of the first field or of the
// picture.
bool AvsEndMacroblock(AvsDecContext* ctx)
{
    const int x = ctx->mb_x;
    // Runs before the neighbour vectors below are replaced.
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
    // The second field needs new references and output pointers, which AvsInitSlice sets up for
    // the next slice.
    if (ctx->field_pair && !ctx->second_field && ctx->mb_index == ctx->mb_half)
        return true;
    if (ctx->mb_index >= ctx->mb_total) {
        ctx->pic_done = true;
        return true;
    }
    return false;
}

// Returns 0 at the end of the slice data, field or picture, and -1 on a broken macroblock. In that
// case mb_index still points at it, so the caller filters only up to there.
int AvsDecodeSliceVlc(AvsDecContext* ctx)
{
    AvsBitReader* br = &ctx->br;
    VlcSource src{br};
    const bool skipMode = ctx->inter_allowed && ctx->pic.skip_mode_flag;
    for (;;) {
        if (skipMode) {
            uint32_t run = AvsReadUe(br);
            for (; run > 0; --run) {
                AvsStartMacroblock(ctx);
                avsmb::decodeSkipped(ctx, src);
                if (AvsEndMacroblock(ctx))
                    return 0;
            }
            // A slice may end with a run of skipped macroblocks, so no coded macroblock has to
            // follow. An overlong run stops when AvsEndMacroblock reports the end.
            if (!AvsMoreData(br))
                return 0;
        }
        AvsStartMacroblock(ctx);
        if (decodeCodedMb(ctx, src) < 0)
            return -1;
        if (AvsEndMacroblock(ctx))
            return 0;
        if (!AvsMoreData(br))
            return 0;
    }
}
