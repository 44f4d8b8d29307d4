// Reconstruction of a macroblock's samples: intra neighbour gathering,
// motion compensation with edge emulation and weighting, and the loop
// filter (boundary strengths per macroblock, edges filtered one row behind
// decoding so that intra prediction always sees unfiltered samples).
#include "avsdec/avs_context.h"
#include "avsdec/avs_dsp.h"
#include "avsdec/avs_tables.h"

#include <cstdlib>
#include <cstring>

namespace {

// Indexed by 8x8 block number, where bit 0 is the column and bit 1 the row. The values are
// positions in ctx->mv; adding kAvsMvBwd gives the same block's backward vector.
constexpr int kBlockPos[4] = {kAvsMvX0, kAvsMvX1, kAvsMvX2, kAvsMvX3};

// Edge-emulation scratch layout: luma 21x21 (stride 32), chroma 9x9.
constexpr int kScratchStride = 32;
// Chroma starts at scratch row 24, past the 21 rows luma can fill. Its last byte is 768 + 8 * 32 +
// 8 = 1032, so edge_scratch needs at least 1033 bytes.
constexpr int kScratchChroma = 32 * 24;

inline int clampInt(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Gathers top (corner first, 16 samples) and left (corner first, 16 samples)
// neighbours of an 8x8 block, padding what is not available.
void gatherNeighbours(const uint8_t* dst, int pitch, bool topLeft, bool topRight, bool downLeft,
                      uint8_t* top, uint8_t* left)
{
    // The eight samples above, the eight to the left and the corner are read whatever the flags
    // say, so memory just outside the block must be readable even at a picture edge. The flags
    // only decide about the corner and the two extensions.
    const uint8_t* above = dst - pitch;
    for (int i = 0; i < 8; ++i)
        top[1 + i] = above[i];
    // A missing extension repeats the last real sample: top[8] fills top[9] to top[16], and
    // likewise left[8] below.
    for (int i = 8; i < 16; ++i)
        top[1 + i] = topRight ? above[i] : top[8];
    for (int j = 0; j < 8; ++j)
        left[1 + j] = dst[j * pitch - 1];
    for (int j = 8; j < 16; ++j)
        left[1 + j] = downLeft ? dst[j * pitch - 1] : left[8];
    uint8_t corner = above[-1];
    // Without a corner each array repeats its own first sample, so top[0] and left[0] may then
    // differ.
    top[0] = topLeft ? corner : top[1];
    left[0] = topLeft ? corner : left[1];
}

// Copies the (size x size) area at (x, y) of a plane with coordinates
// clamped to width x height into the scratch area.
void emulateEdges(uint8_t* out, const uint8_t* plane, int pitch, int width, int height, int x,
                  int y, int size)
{
    for (int r = 0; r < size; ++r) {
        // Clamping each coordinate repeats the border samples: with x = -2 the columns read are 0,
        // 0, 0, 1, 2 and so on. Vectors pointing far outside the plane therefore still read valid
        // samples.
        const uint8_t* row = plane + clampInt(y + r, 0, height - 1) * pitch;
        for (int c = 0; c < size; ++c)
            out[r * kScratchStride + c] = row[clampInt(x + c, 0, width - 1)];
    }
}

// Explicit weighting for one direction; scale and shift are read only when on is set.
struct Weight {
    bool on;
    int scale, shift;
};

// One direction's prediction of a (size x size) luma block at (bx, by)
// within the macroblock, with its chroma; avg averages with the first one.
void predictDirection(AvsDecContext* ctx, const AvsPictureBuffer* rec, const AvsMv& mv, int bx,
                      int by, int size, bool avg, Weight lw, Weight cw)
{
    // Without a reference picture the destination samples stay as they are.
    if (!rec || !rec->plane[0])
        return;
    const int width = rec->width, height = rec->height;
    // mb_y counts on through the second field, so field_row_offset is taken off to get a row
    // within the field's own plane.
    const int x = ctx->mb_x * 16 + bx, y = (ctx->mb_y - ctx->field_row_offset) * 16 + by;
    const int sizeIndex = size == 16 ? 0 : 1;
    // Luma.
    {
        // Vectors are in quarter samples. For x = 16 and mv.x = -5, qx is 59, giving whole sample
        // 14 and fraction 3, that is 14.75. The shift rounds down and the mask stays non-negative,
        // so negative positions split correctly too. frac is the horizontal fraction plus four
        // times the vertical one, 0 to 15.
        int qx = x * 4 + mv.x, qy = y * 4 + mv.y;
        int ix = qx >> 2, iy = qy >> 2;
        int frac = (qx & 3) | ((qy & 3) << 2);
        const int sp = rec->pitch[0];
        const uint8_t* src;
        int srcPitch;
        // The filters reach 2 samples before and 3 after the block, and
        // only along a direction with a fractional position.
        const int mx = (qx & 3) ? 2 : 0, my = (qy & 3) ? 2 : 0;
        // With size 16 and width 352, ix = 336 reads the plane directly when the horizontal
        // fraction is zero, but needs emulation otherwise, as 336 + 16 + 3 exceeds 352.
        if (ix < mx || iy < my || ix + size + (mx ? 3 : 0) > width ||
            iy + size + (my ? 3 : 0) > height) {
            // The copy always includes the full margin of 2 before and 3 after, 21 x 21 for a
            // 16x16 block, so src starts two rows down and two columns in.
            emulateEdges(ctx->edge_scratch, rec->plane[0], sp, width, height, ix - 2, iy - 2,
                         size + 5);
            src = ctx->edge_scratch + 2 * kScratchStride + 2;
            srcPitch = kScratchStride;
        } else {
            src = rec->plane[0] + iy * sp + ix;
            srcPitch = sp;
        }
        const int dp = ctx->work_picture.pitch[0];
        uint8_t* dst = ctx->dst_y + by * dp + bx;
        // Interpolation goes to tmp first, because dst may still hold the first direction's
        // prediction, which weight_avg has to combine with the weighted samples.
        if (lw.on) {
            alignas(16) uint8_t tmp[16 * 16];
            g_avs_dsp.luma_put[sizeIndex][frac](tmp, 16, src, srcPitch);
            (avg ? g_avs_dsp.weight_avg : g_avs_dsp.weight_put)[sizeIndex](dst, dp, tmp, 16, size,
                                                                            lw.scale, lw.shift);
        } else {
            (avg ? g_avs_dsp.luma_avg : g_avs_dsp.luma_put)[sizeIndex][frac](dst, dp, src,
                                                                              srcPitch);
        }
    }
    // Chroma: the same vector in eighth samples of the half-size planes.
    const int cs = size / 2;
    const int cx = x / 2, cy = y / 2;
    const int cwidth = width / 2, cheight = height / 2;
    // A quarter luma sample is an eighth of a chroma sample, so the vector is used unscaled: cx =
    // 8 and mv.x = -5 give 59, whole sample 7 and fraction 3.
    int qx = cx * 8 + mv.x, qy = cy * 8 + mv.y;
    int ix = qx >> 3, iy = qy >> 3, fx = qx & 7, fy = qy & 7;
    // The bilinear filter reads one sample beyond the block where the
    // fraction is non-zero; with a zero fraction that sample has weight 0
    // and may come from the plane's border.
    bool emulate = ix < 0 || iy < 0 || ix + cs + (fx ? 1 : 0) > cwidth ||
                   iy + cs + (fy ? 1 : 0) > cheight;
    const int chromaIndex = cs == 8 ? 0 : 1;
    for (int p = 1; p <= 2; ++p) {
        const int sp = rec->pitch[p];
        const uint8_t* src;
        int srcPitch;
        if (emulate) {
            // Both chroma planes can use the same scratch area, since each is consumed before the
            // next is copied.
            uint8_t* scratch = ctx->edge_scratch + kScratchChroma;
            emulateEdges(scratch, rec->plane[p], sp, cwidth, cheight, ix, iy, cs + 1);
            src = scratch;
            srcPitch = kScratchStride;
        } else {
            src = rec->plane[p] + iy * sp + ix;
            srcPitch = sp;
        }
        const int dp = ctx->work_picture.pitch[p];
        uint8_t* dst = (p == 1 ? ctx->dst_cb : ctx->dst_cr) + (by / 2) * dp + bx / 2;
        if (cw.on) {
            alignas(16) uint8_t tmp[8 * 8];
            // The weighting tables are indexed by block width 16, 8, 4, so chroma of width 8 or 4
            // uses entries 1 and 2, one above its own chroma index.
            g_avs_dsp.chroma_put[chromaIndex](tmp, 8, src, srcPitch, cs, fx, fy);
            (avg ? g_avs_dsp.weight_avg : g_avs_dsp.weight_put)[chromaIndex + 1](
                dst, dp, tmp, 8, cs, cw.scale, cw.shift);
        } else {
            (avg ? g_avs_dsp.chroma_avg : g_avs_dsp.chroma_put)[chromaIndex](dst, dp, src,
                                                                              srcPitch, cs, fx, fy);
        }
    }
}

// Predicts one block from its cached vectors, forward first. The backward prediction averages with
// the forward one if there was one and otherwise overwrites. With size 16, block must be 0, and
// its vector stands for the whole macroblock.
void predictBlock(AvsDecContext* ctx, int block, int size, bool isB, bool weighted)
{
    const int pos = kBlockPos[block];
    const int bx = (block & 1) * 8, by = (block >> 1) * 8;
    const AvsMv& f = ctx->mv[pos];
    bool first = true;
    Weight lw{false, 0, 0}, cw{false, 0, 0};
    if (f.ref >= 0) {
        int k = f.ref & 3;
        if (weighted) {
            int w = ctx->fwd.weight_index[k];
            lw = {true, ctx->slice.luma_scale[w], ctx->slice.luma_shift[w]};
            cw = {true, ctx->slice.chroma_scale[w], ctx->slice.chroma_shift[w]};
        }
        predictDirection(ctx, ctx->fwd.rec[k], f, bx, by, size, false, lw, cw);
        first = false;
    }
    if (!isB)
        return;
    const AvsMv& b = ctx->mv[kAvsMvBwd + pos];
    if (b.ref >= 0) {
        int k = b.ref & 1;
        // Overwrites the forward weights, so each direction is scaled with those of its own
        // reference.
        if (weighted) {
            int w = ctx->bwd.weight_index[k];
            lw = {true, ctx->slice.luma_scale[w], ctx->slice.luma_shift[w]};
            cw = {true, ctx->slice.chroma_scale[w], ctx->slice.chroma_shift[w]};
        }
        predictDirection(ctx, ctx->bwd.rec[k], b, bx, by, size, !first, lw, cw);
    }
}

// Boundary strength between two neighbouring blocks: 2 next to intra, 1 where the motion differs,
// 0 for no filtering. Both pointers must lie in the forward half of the cache, as the backward
// entries are found at a fixed offset.
inline int bsOf(const AvsMv* p, const AvsMv* q, bool isB)
{
    // Testing p alone is enough: q belongs to the current macroblock, and AvsComputeFilterInfo
    // handles an intra one before calling this.
    if (p->ref == kAvsRefIntra)
        return 2;
    // The limit of 4 is one whole luma sample: a difference of 3 in a component passes, 4 does
    // not.
    if (p->ref != q->ref || std::abs(p->x - q->x) >= 4 || std::abs(p->y - q->y) >= 4)
        return 1;
    if (isB) {
        const AvsMv* pb = p + kAvsMvBwd;
        const AvsMv* qb = q + kAvsMvBwd;
        if (pb->ref != qb->ref || std::abs(pb->x - qb->x) >= 4 || std::abs(pb->y - qb->y) >= 4)
            return 1;
    }
    return 0;
}

struct EdgeParams {
    int alpha, beta, tc;
};

// The offsets are added before clamping, so the table index stays within 0 to 63. Alpha and tc
// share one index; beta has its own.
EdgeParams edgeParams(const AvsDecContext* ctx, int q)
{
    int a = clampInt(q + ctx->pic.alpha_c_offset, 0, 63);
    int b = clampInt(q + ctx->pic.beta_offset, 0, 63);
    return {kAvsAlpha[a], kAvsBeta[b], kAvsTc[a]};
}

void filterEdge(const AvsDecContext* ctx, int edge, uint8_t* p, int pitch, int q, int bs0, int bs1)
{
    EdgeParams e = edgeParams(ctx, q);
    // A zero alpha switches the edge off, whatever its strengths.
    if (e.alpha == 0)
        return;
    g_avs_dsp.loop_filter[edge](p, pitch, e.alpha, e.beta, e.tc, bs0, bs1);
}

// Filters in place, vertical edges before horizontal ones, so the second pass works on the output
// of the first; swapping them changes the picture. Inner edges are filtered for luma only, as the
// 8x8 chroma blocks have none at this spacing.
void filterMacroblock(AvsDecContext* ctx, int m)
{
    const AvsMbFilterInfo& info = ctx->mb_info[m];
    const uint8_t* bs = info.bs;
    if (!(bs[0] | bs[1] | bs[2] | bs[3] | bs[4] | bs[5] | bs[6] | bs[7]))
        return;
    const int w = ctx->mb_width;
    const int row = m / w - ctx->field_row_offset, col = m % w;
    const AvsPictureBuffer& pic = ctx->work_picture;
    // The Cb pitch also serves Cr here, so both planes must have the same one.
    const int py = pic.pitch[0], pc = pic.pitch[1];
    uint8_t* y = pic.plane[0] + row * 16 * py + col * 16;
    uint8_t* cb = pic.plane[1] + row * 8 * pc + col * 8;
    uint8_t* cr = pic.plane[2] + row * 8 * pc + col * 8;
    const int qp = info.qp;
    if (bs[0] | bs[1]) {
        // The left strengths are non-zero only if that neighbour was available, which keeps m - 1
        // valid; the top edge relies on the same for m - w. The edge uses the rounded mean QP: 30
        // and 33 give 32.
        int lq = ctx->mb_info[m - 1].qp;
        filterEdge(ctx, kAvsLfLumaV, y, py, (qp + lq + 1) >> 1, bs[0], bs[1]);
        for (int p = 1; p <= 2; ++p) {
            // Each QP is mapped to chroma before averaging. The mapping goes through a table, so
            // averaging first could give another result.
            int q = (AvsChromaQp(ctx, qp, p) + AvsChromaQp(ctx, lq, p) + 1) >> 1;
            filterEdge(ctx, kAvsLfChromaV, p == 1 ? cb : cr, pc, q, bs[0], bs[1]);
        }
    }
    if (bs[2] | bs[3])
        filterEdge(ctx, kAvsLfLumaV, y + 8, py, qp, bs[2], bs[3]);
    if (bs[4] | bs[5]) {
        int tq = ctx->mb_info[m - w].qp;
        filterEdge(ctx, kAvsLfLumaH, y, py, (qp + tq + 1) >> 1, bs[4], bs[5]);
        for (int p = 1; p <= 2; ++p) {
            int q = (AvsChromaQp(ctx, qp, p) + AvsChromaQp(ctx, tq, p) + 1) >> 1;
            filterEdge(ctx, kAvsLfChromaH, p == 1 ? cb : cr, pc, q, bs[4], bs[5]);
        }
    }
    if (bs[6] | bs[7])
        filterEdge(ctx, kAvsLfLumaH, y + 8 * py, py, qp, bs[6], bs[7]);
}

bool sameMv(const AvsMv& a, const AvsMv& b)
{
    return a.x == b.x && a.y == b.y && a.ref == b.ref;
}

// True when the four blocks carry the same prediction in both directions,
// so that the macroblock can be predicted as one 16x16 block (the samples
// do not depend on the block size).
bool uniformMotion(const AvsMv* m, bool bothDirections)
{
    // Visits the forward half, and the backward half as well when bothDirections is set.
    for (const AvsMv* d = m; d <= m + (bothDirections ? kAvsMvBwd : 0); d += kAvsMvBwd)
        if (!sameMv(d[kAvsMvX0], d[kAvsMvX1]) || !sameMv(d[kAvsMvX0], d[kAvsMvX2]) ||
            !sameMv(d[kAvsMvX0], d[kAvsMvX3]))
            return false;
    return true;
}

} // namespace

int AvsChromaQp(const AvsDecContext* ctx, int qp, int plane)
{
    int delta = plane == 1 ? ctx->pic.chroma_quant_param_delta_cb
                           : ctx->pic.chroma_quant_param_delta_cr;
    return kAvsChromaQp[clampInt(qp + delta, 0, 63)];
}

// Neighbours are read from the picture being built, so blocks must be predicted and reconstructed
// in order 0 to 3, each with its residual added before the next.
void AvsIntraPredLuma(AvsDecContext* ctx, int block, int mode)
{
    const int pitch = ctx->work_picture.pitch[0];
    uint8_t* dst = ctx->dst_y + (block >> 1) * 8 * pitch + (block & 1) * 8;
    const unsigned a = ctx->avail;
    bool topLeft, topRight, downLeft;
    // Availability follows decoding order. Block 2 has block 1 at its top right, already done.
    // Block 1 has block 2 at its lower left, still to come, and nothing to the right of block 3 is
    // decoded yet.
    switch (block) {
    case 0:
        topLeft = a & kAvsAvailTopLeft;
        topRight = a & kAvsAvailTop;
        downLeft = a & kAvsAvailLeft;
        break;
    case 1:
        topLeft = a & kAvsAvailTop;
        topRight = a & kAvsAvailTopRight;
        downLeft = false;
        break;
    case 2:
        topLeft = a & kAvsAvailLeft;
        topRight = true;
        downLeft = false;
        break;
    default:
        topLeft = true;
        topRight = false;
        downLeft = false;
        break;
    }
    uint8_t top[17], left[17];
    gatherNeighbours(dst, pitch, topLeft, topRight, downLeft, top, left);
    g_avs_dsp.intra_luma[mode & 7](dst, top, left, pitch);
}

void AvsIntraPredChroma(AvsDecContext* ctx, int mode)
{
    const unsigned a = ctx->avail;
    for (int p = 1; p <= 2; ++p) {
        const int pitch = ctx->work_picture.pitch[p];
        uint8_t* dst = p == 1 ? ctx->dst_cb : ctx->dst_cr;
        uint8_t top[17], left[17];
        // Chroma is one block per macroblock, so the macroblock flags apply directly; the one
        // below left is not decoded yet.
        gatherNeighbours(dst, pitch, a & kAvsAvailTopLeft, a & kAvsAvailTopRight, false, top, left);
        g_avs_dsp.intra_chroma[mode < 7 ? mode : 0](dst, top, left, pitch);
    }
}

void AvsMotionCompensate(AvsDecContext* ctx, bool weighted)
{
    const bool isB = ctx->pic.picture_coding_type == kAvsPictureB;
    // A split macroblock whose four blocks move alike takes the single 16x16 path, saving three
    // rounds of calls. The vectors must already be in ctx->mv.
    if ((kAvsMbFlags[ctx->mb_type] & (kAvsSplitH | kAvsSplitV)) && !uniformMotion(ctx->mv, isB)) {
        for (int b = 0; b < 4; ++b)
            predictBlock(ctx, b, 8, isB, weighted);
    } else {
        predictBlock(ctx, 0, 16, isB, weighted);
    }
}

// Must run while ctx->mv still holds this macroblock and its neighbours. The strengths come in
// pairs: 0-1 left edge, 2-3 inner vertical, 4-5 top edge, 6-7 inner horizontal.
void AvsComputeFilterInfo(AvsDecContext* ctx)
{
    AvsMbFilterInfo& info = ctx->mb_info[ctx->mb_index];
    // Stored even if this macroblock gets no filtering, because the right and lower neighbours
    // average with it.
    info.qp = uint8_t(ctx->qp);
    std::memset(info.bs, 0, sizeof(info.bs));
    if (!ctx->filter_picture)
        return;
    const bool left = ctx->avail & kAvsAvailLeft, top = ctx->avail & kAvsAvailTop;
    if (ctx->mb_type == kAvsMbI8x8) {
        std::memset(info.bs, 2, sizeof(info.bs));
        if (!left)
            info.bs[0] = info.bs[1] = 0;
        if (!top)
            info.bs[4] = info.bs[5] = 0;
        return;
    }
    const bool isB = ctx->pic.picture_coding_type == kAvsPictureB;
    const AvsMv* m = ctx->mv;
    const uint8_t flags = kAvsMbFlags[ctx->mb_type];
    if (left) {
        info.bs[0] = uint8_t(bsOf(m + kAvsMvA1, m + kAvsMvX0, isB));
        info.bs[1] = uint8_t(bsOf(m + kAvsMvA3, m + kAvsMvX2, isB));
    }
    // Without a split both sides share one vector, so the inner strengths stay at the zero set
    // above.
    if (flags & kAvsSplitV) {
        info.bs[2] = uint8_t(bsOf(m + kAvsMvX0, m + kAvsMvX1, isB));
        info.bs[3] = uint8_t(bsOf(m + kAvsMvX2, m + kAvsMvX3, isB));
    }
    if (top) {
        info.bs[4] = uint8_t(bsOf(m + kAvsMvB2, m + kAvsMvX0, isB));
        info.bs[5] = uint8_t(bsOf(m + kAvsMvB3, m + kAvsMvX1, isB));
    }
    if (flags & kAvsSplitH) {
        info.bs[6] = uint8_t(bsOf(m + kAvsMvX0, m + kAvsMvX2, isB));
        info.bs[7] = uint8_t(bsOf(m + kAvsMvX1, m + kAvsMvX3, isB));
    }
}

// Filters from filter_next up to but not including upTo, whose strengths and QPs must already be
// computed. A smaller or repeated upTo does nothing, so no macroblock is filtered twice.
void AvsFilterMacroblocks(AvsDecContext* ctx, int upTo)
{
    if (upTo > ctx->mb_total)
        upTo = ctx->mb_total;
    if (ctx->filter_picture)
        for (int m = ctx->filter_next; m < upTo; ++m)
            filterMacroblock(ctx, m);
    // Advances even with filtering off, so filter_next still tracks progress.
    if (upTo > ctx->filter_next)
        ctx->filter_next = upTo;
}
