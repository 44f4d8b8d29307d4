// Portable block sample operations of the AVS engine and the one-time
// filling of the operation table.
#include "avsdec/avs_dsp.h"

#include <cstdlib>
#include <cstring>

// Predicts, reconstructs and smooths blocks of 8-bit samples: intra prediction from edge arrays,
// the inverse transform, edge filtering, motion interpolation and weighting. The functions keep no
// state of their own; they work through the pointers and pitches passed in, and callers reach them
// through the slots of g_avs_dsp. AvsDspInit must fill that table before the first such call,
// which AvsDecCreate ensures with a once flag. A put function writes a prediction, an avg function
// blends a second one onto it, and idctAdd adds the residual on top, so the steps have to run in
// that order.
AvsDspTable g_avs_dsp;

namespace {

// ---------------------------------------------------------------- intra ----

// Neighbours filtered with [1 2 1]: out[0..15] from the padded 17-sample
// array (corner first); the last one uses (T14 + 3 T15 + 2) >> 2.
void filterNeighbours(const uint8_t* n, int* out)
{
    // out[i] is centred on n[i + 1], so out[0] already mixes in the corner. With n[0..2] = 10, 20,
    // 40 it is (10 + 40 + 40 + 2) >> 2 = 23.
    for (int i = 0; i < 15; ++i)
        out[i] = (n[i] + 2 * n[i + 1] + n[i + 2] + 2) >> 2;
    // The array ends at n[16], so that sample also stands in for its own right neighbour, giving
    // weight 3.
    out[15] = (n[15] + 3 * n[16] + 2) >> 2;
}

// Entry 0 of an edge array is the corner, hence the + 1 when copying the row above.
void intraVertical(uint8_t* dst, const uint8_t* top, const uint8_t*, int pitch)
{
    for (int y = 0; y < 8; ++y)
        std::memcpy(dst + y * pitch, top + 1, 8);
}

void intraHorizontal(uint8_t* dst, const uint8_t*, const uint8_t* left, int pitch)
{
    for (int y = 0; y < 8; ++y)
        std::memset(dst + y * pitch, left[1 + y], 8);
}

// Not one flat mean: each sample averages the smoothed top value of its column with the smoothed
// left value of its row, so t[x] = 100 and l[y] = 61 give 80.
void intraDc(uint8_t* dst, const uint8_t* top, const uint8_t* left, int pitch)
{
    int t[16], l[16];
    filterNeighbours(top, t);
    filterNeighbours(left, l);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * pitch + x] = uint8_t((t[x] + l[y]) >> 1);
}

// One-edge form of intraDc that ignores top. Only l[0..7] are used, but filterNeighbours reads all
// 17 entries of left, so the whole array must be readable.
void intraDcLeft(uint8_t* dst, const uint8_t*, const uint8_t* left, int pitch)
{
    int l[16];
    filterNeighbours(left, l);
    for (int y = 0; y < 8; ++y)
        std::memset(dst + y * pitch, l[y], 8);
}

// Counterpart of intraDcLeft for the top edge: the smoothed top row is repeated downwards and left
// is ignored.
void intraDcTop(uint8_t* dst, const uint8_t* top, const uint8_t*, int pitch)
{
    int t[16];
    filterNeighbours(top, t);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * pitch + x] = uint8_t(t[x]);
}

// Samples with equal x + y share one value. The index runs from 1 to 15, so both edges need valid
// samples well past the block's own eight.
void intraDownLeft(uint8_t* dst, const uint8_t* top, const uint8_t* left, int pitch)
{
    int t[16], l[16];
    filterNeighbours(top, t);
    filterNeighbours(left, l);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * pitch + x] = uint8_t((t[x + y + 1] + l[x + y + 1]) >> 1);
}

void intraDownRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, int pitch)
{
    int t[16], l[16];
    filterNeighbours(top, t);
    filterNeighbours(left, l);
    // The corner has a neighbour on each edge, so it is smoothed across both arrays; top[0]
    // supplies the corner value.
    int lt = (left[1] + 2 * top[0] + top[1] + 2) >> 2;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Values run along down-right diagonals, chosen by x - y. For x = 5, y = 2 the result
            // is t[2], centred on top[3]; below the main diagonal the left edge is used the same
            // way.
            int v = x == y ? lt : (x > y ? t[x - y - 1] : l[y - x - 1]);
            dst[y * pitch + x] = uint8_t(v);
        }
}

// Needs neither edge, so it works when no neighbour exists; 128 is the middle of the 8-bit range.
void intraConst128(uint8_t* dst, const uint8_t*, const uint8_t*, int pitch)
{
    for (int y = 0; y < 8; ++y)
        std::memset(dst + y * pitch, 128, 8);
}

void intraPlane(uint8_t* dst, const uint8_t* top, const uint8_t* left, int pitch)
{
    // T[i] = top[1 + i], L[j] = left[1 + j], T[-1] = L[-1] = the corner.
    int h = 0, v = 0;
    // Gradients come from sample pairs mirrored around index 3 of each edge, weighted 1 to 4 by
    // distance. The last pair reaches the corner, which the left side takes from top[0], so
    // left[0] is not read here.
    for (int i = 0; i < 4; ++i) {
        h += (i + 1) * (top[1 + 4 + i] - top[1 + 2 - i]);
        v += (i + 1) * (left[1 + 4 + i] - (2 - i >= 0 ? left[1 + 2 - i] : top[0]));
    }
    int a = 16 * (left[8] + top[8]);
    // Slopes are in 1/32 sample per step. An edge rising by 1 per sample gives h = 2 * (1 + 4 + 9
    // + 16) = 60 and b = (1020 + 16) >> 5 = 32, exactly one per step.
    int b = (17 * h + 16) >> 5;
    int c = (17 * v + 16) >> 5;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            dst[y * pitch + x] = AvsClip255((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
}

// ------------------------------------------------------------ transform ----

inline int clip16(int v)
{
    return v < -32768 ? -32768 : (v > 32767 ? 32767 : v);
}

// One 1-D inverse stage: y[n] = sum_k x[k] * T[k][n], done with butterflies.
inline void inverse8(const int* x, int* y)
{
    // Even inputs give a part that is equal at n and 7 - n, odd inputs a part that changes sign
    // there, so four sums of each kind yield all eight outputs.
    int a0 = 8 * (x[0] + x[4]);
    int a1 = 8 * (x[0] - x[4]);
    int b0 = 10 * x[2] + 4 * x[6];
    int b1 = 4 * x[2] - 10 * x[6];
    int e0 = a0 + b0, e3 = a0 - b0;
    int e1 = a1 + b1, e2 = a1 - b1;
    int o0 = 10 * x[1] + 9 * x[3] + 6 * x[5] + 2 * x[7];
    int o1 = 9 * x[1] - 2 * x[3] - 10 * x[5] - 6 * x[7];
    int o2 = 6 * x[1] - 10 * x[3] + 2 * x[5] + 9 * x[7];
    int o3 = 2 * x[1] - 6 * x[3] + 9 * x[5] - 10 * x[7];
    y[0] = e0 + o0;
    y[7] = e0 - o0;
    y[1] = e1 + o1;
    y[6] = e1 - o1;
    y[2] = e2 + o2;
    y[5] = e2 - o2;
    y[3] = e3 + o3;
    y[4] = e3 - o3;
}

// Adds the residual to the prediction already in dst. A lone coef[0] of 64 becomes 512 and then 64
// after the row pass, and 512 again and (512 + 64) >> 7 = 4 after the column pass, so all samples
// rise by 4.
void idctAdd(uint8_t* dst, int16_t* coef, int pitch)
{
    int tmp[64];
    int in[8], out[8];
    for (int v = 0; v < 8; ++v) {
        const int16_t* row = coef + 8 * v;
        for (int u = 0; u < 8; ++u)
            in[u] = row[u];
        inverse8(in, out);
        // Rounding and clipping between the passes make the result depend on rows being done
        // first; swapping the passes could change output bits, and later pictures predicted from
        // them would drift.
        for (int n = 0; n < 8; ++n)
            tmp[8 * v + n] = clip16(out[n] + 4) >> 3;
    }
    for (int n = 0; n < 8; ++n) {
        for (int v = 0; v < 8; ++v)
            in[v] = tmp[8 * v + n];
        inverse8(in, out);
        for (int m = 0; m < 8; ++m) {
            int r = clip16(out[m] + 64) >> 7;
            dst[m * pitch + n] = AvsClip255(dst[m * pitch + n] + r);
        }
    }
    // Hands the buffer back all zero, so the next block need only store its nonzero coefficients.
    std::memset(coef, 0, 64 * sizeof(int16_t));
}

// ---------------------------------------------------------- loop filter ----

// One line across an edge: s[-3 * step] .. s[2 * step], q0 at s[0].
template <bool Luma>
inline void filterLine(uint8_t* s, int step, int alpha, int beta, int tc, int bs)
{
    // All six samples are loaded before any store, so later formulas see unfiltered values
    // whatever has been written.
    int p0 = s[-step], p1 = s[-2 * step], p2 = s[-3 * step];
    int q0 = s[0], q1 = s[step], q2 = s[2 * step];
    // A large step is taken for real picture content and left alone. The comparisons use >=, so an
    // alpha or beta of 0 turns the filter off.
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
        return;
    bool ap = std::abs(p2 - p0) < beta;
    bool aq = std::abs(q2 - q0) < beta;
    // Strength 2 ignores tc. Each side picks its own formula: the wider blend if that side is flat
    // and the step is small (below 7 for alpha = 20), otherwise only the sample next to the edge
    // changes.
    if (bs == 2) {
        bool k = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        if (ap && k) {
            s[-step] = uint8_t((p1 + 2 * p0 + q0 + 2) >> 2);
            if (Luma)
                s[-2 * step] = uint8_t((2 * p1 + p0 + q0 + 2) >> 2);
        } else {
            s[-step] = uint8_t((2 * p1 + p0 + q0 + 2) >> 2);
        }
        if (aq && k) {
            s[0] = uint8_t((q1 + 2 * q0 + p0 + 2) >> 2);
            if (Luma)
                s[step] = uint8_t((2 * q1 + q0 + p0 + 2) >> 2);
        } else {
            s[0] = uint8_t((2 * q1 + q0 + p0 + 2) >> 2);
        }
        return;
    }
    // Both sides move towards each other by the same clamped amount. For p1 = p0 = 100 and q0 = q1
    // = 108, delta is (24 - 8 + 4) >> 3 = 2; with tc = 1 they become 101 and 107.
    int delta = ((q0 - p0) * 3 + (p1 - q1) + 4) >> 3;
    delta = delta < -tc ? -tc : (delta > tc ? tc : delta);
    int np0 = AvsClip255(p0 + delta);
    int nq0 = AvsClip255(q0 - delta);
    s[-step] = uint8_t(np0);
    s[0] = uint8_t(nq0);
    if (!Luma)
        return;
    // The second luma sample is corrected from the new np0 and nq0, not the old ones, so this must
    // follow the step above.
    if (ap) {
        int d = ((np0 - p1) * 3 + (p2 - nq0) + 4) >> 3;
        d = d < -tc ? -tc : (d > tc ? tc : d);
        s[-2 * step] = AvsClip255(p1 + d);
    }
    if (aq) {
        int d = ((q1 - nq0) * 3 + (np0 - q2) + 4) >> 3;
        d = d < -tc ? -tc : (d > tc ? tc : d);
        s[step] = AvsClip255(q1 - d);
    }
}

// Vertical edge: lines are rows, the filter runs horizontally.
template <bool Luma>
void filterVertical(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    const int lines = Luma ? 16 : 8;
    for (int i = 0; i < lines; ++i) {
        // Each half of the edge has its own strength, 8 lines each for luma and 4 for chroma; 0
        // leaves that half untouched.
        int bs = i < lines / 2 ? bs0 : bs1;
        if (bs)
            filterLine<Luma>(p + i * pitch, 1, alpha, beta, tc, bs);
    }
}

// Horizontal edge: p is the first row below it, each line is a column, and the filter steps by
// pitch.
template <bool Luma>
void filterHorizontal(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    const int lines = Luma ? 16 : 8;
    for (int i = 0; i < lines; ++i) {
        int bs = i < lines / 2 ? bs0 : bs1;
        if (bs)
            filterLine<Luma>(p + i, pitch, alpha, beta, tc, bs);
    }
}

// -------------------------------------------------------- interpolation ----

// Half-sample taps [-1 5 5 -1] at (x + 1/2) over samples s[-step .. 2 step].
inline int halfTap(const uint8_t* s, int step)
{
    // Left unscaled with a gain of 8, so callers shift by 3 after one pass and by 6 after two,
    // rounding just once.
    return -s[-step] + 5 * s[0] + 5 * s[step] - s[2 * step];
}

// Quarter-sample luma prediction of one W x H block at fraction (FX, FY).
template <int W, int FX, int FY>
inline void lumaPredict(uint8_t* out, int outPitch, const uint8_t* src, int sp)
{
    // FX and FY are template constants, so each instance keeps a single path. The block is W x W.
    if (FX == 0 && FY == 0) {
        for (int y = 0; y < W; ++y)
            std::memcpy(out + y * outPitch, src + y * sp, W);
        return;
    }
    if (FY == 0) {
        for (int y = 0; y < W; ++y) {
            const uint8_t* s = src + y * sp;
            for (int x = 0; x < W; ++x) {
                int v;
                // The quarter taps fold [1 7 7 1] / 16 over half, full, half and full samples into
                // one pass: s[x] gets 5 + 35 + 56 = 96. They sum to 128, and FX == 3 is the mirror
                // image of FX == 1.
                if (FX == 2)
                    v = (halfTap(s + x, 1) + 4) >> 3;
                else if (FX == 1)
                    v = (-s[x - 2] - 2 * s[x - 1] + 96 * s[x] + 42 * s[x + 1] - 7 * s[x + 2] + 64) >> 7;
                else
                    v = (-7 * s[x - 1] + 42 * s[x] + 96 * s[x + 1] - 2 * s[x + 2] - s[x + 3] + 64) >> 7;
                out[y * outPitch + x] = AvsClip255(v);
            }
        }
        return;
    }
    if (FX == 0) {
        for (int y = 0; y < W; ++y) {
            const uint8_t* s = src + y * sp;
            for (int x = 0; x < W; ++x) {
                const uint8_t* c = s + x;
                int v;
                if (FY == 2)
                    v = (halfTap(c, sp) + 4) >> 3;
                else if (FY == 1)
                    v = (-c[-2 * sp] - 2 * c[-sp] + 96 * c[0] + 42 * c[sp] - 7 * c[2 * sp] + 64) >> 7;
                else
                    v = (-7 * c[-sp] + 42 * c[0] + 96 * c[sp] - 2 * c[2 * sp] - c[3 * sp] + 64) >> 7;
                out[y * outPitch + x] = AvsClip255(v);
            }
        }
        return;
    }
    // Positions that need the centre half sample jj.
    constexpr int kRows = W + 5; // rows y - 2 .. y + W + 2
    constexpr int kCols = W + 5; // columns x - 2 .. x + W + 2
    // Taken for FX == 2 with any vertical fraction and for the four diagonal quarter positions.
    if (FX == 2 || (FX & 1 && FY & 1)) {
        // hv on rows -2 .. W + 2, jj by vertical filtering of hv.
        int hv[kRows][W + 1];
        for (int r = 0; r < kRows; ++r) {
            const uint8_t* s = src + (r - 2) * sp;
            for (int x = 0; x <= W; ++x)
                hv[r][x] = halfTap(s + x, 1);
        }
        for (int y = 0; y < W; ++y) {
            for (int x = 0; x < W; ++x) {
                // hv[r] holds source row r - 2, so row y is hv[y + 2] and jj lies half a row below
                // it.
                int jj = -hv[y + 1][x] + 5 * hv[y + 2][x] + 5 * hv[y + 3][x] - hv[y + 4][x];
                int v;
                if (FX == 2 && FY == 2) {
                    v = (jj + 32) >> 6;
                } else if (FX == 2 && FY == 1) {
                    int jm = -hv[y][x] + 5 * hv[y + 1][x] + 5 * hv[y + 2][x] - hv[y + 3][x];
                    // Weights 1 7 7 1 over jm, row y, jj and row y + 1. The hv values have gain 8
                    // against 64 for jm and jj, hence 56 and 8; the total is 16 * 64 = 1024.
                    v = (jm + 56 * hv[y + 2][x] + 7 * jj + 8 * hv[y + 3][x] + 512) >> 10;
                } else if (FX == 2 && FY == 3) {
                    int jp = -hv[y + 2][x] + 5 * hv[y + 3][x] + 5 * hv[y + 4][x] - hv[y + 5][x];
                    v = (8 * hv[y + 2][x] + 7 * jj + 56 * hv[y + 3][x] + jp + 512) >> 10;
                } else {
                    // Diagonal quarters average jj with the nearest full sample, which is one row
                    // down for FY == 3 and one column right for FX == 3. The factor 64 brings that
                    // sample to the gain of jj.
                    const uint8_t* s = src + y * sp + x + (FY == 3 ? sp : 0) + (FX == 3 ? 1 : 0);
                    v = (64 * s[0] + jj + 64) >> 7;
                }
                out[y * outPitch + x] = AvsClip255(v);
            }
        }
        return;
    }
    // FY == 2 with FX 1 or 3: vv on columns -2 .. W + 2, jj by horizontal
    // filtering of vv.
    int vv[W][kCols];
    for (int y = 0; y < W; ++y) {
        const uint8_t* s = src + y * sp - 2;
        for (int c = 0; c < kCols; ++c)
            vv[y][c] = halfTap(s + c, sp);
    }
    for (int y = 0; y < W; ++y) {
        for (int x = 0; x < W; ++x) {
            // Column c of vv is source column c - 2, so v0[0] is column x, and v0[-2] to v0[3]
            // stay inside the array.
            const int* v0 = &vv[y][x + 2];
            int jj = -v0[-1] + 5 * v0[0] + 5 * v0[1] - v0[2];
            int v;
            if (FX == 1) {
                int jm = -v0[-2] + 5 * v0[-1] + 5 * v0[0] - v0[1];
                v = (jm + 56 * v0[0] + 7 * jj + 8 * v0[1] + 512) >> 10;
            } else {
                int jp = -v0[0] + 5 * v0[1] + 5 * v0[2] - v0[3];
                v = (8 * v0[0] + 7 * jj + 56 * v0[1] + jp + 512) >> 10;
            }
            out[y * outPitch + x] = AvsClip255(v);
        }
    }
}

template <int W, int FX, int FY>
void lumaPut(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch)
{
    lumaPredict<W, FX, FY>(dst, dstPitch, src, srcPitch);
}

// dst must already hold the first prediction. The second goes to tmp, then both are averaged with
// halves rounded up: 10 and 13 give 12.
template <int W, int FX, int FY>
void lumaAvg(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch)
{
    uint8_t tmp[W * W];
    lumaPredict<W, FX, FY>(tmp, W, src, srcPitch);
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x)
            dst[y * dstPitch + x] = uint8_t((dst[y * dstPitch + x] + tmp[y * W + x] + 1) >> 1);
}

// Recursion over the 16 fractions, with index F = 4 * fy + fx, so F = 6 is fx = 2, fy = 1. The if
// constexpr ends the instantiation at 16.
template <int W, int F>
void fillLuma(AvsDspTable* t, int sizeIndex)
{
    if constexpr (F < 16) {
        constexpr int fx = F & 3, fy = F >> 2;
        t->luma_put[sizeIndex][F] = lumaPut<W, fx, fy>;
        t->luma_avg[sizeIndex][F] = lumaAvg<W, fx, fy>;
        fillLuma<W, F + 1>(t, sizeIndex);
    }
}

template <int W, bool Avg>
void chromaMc(uint8_t* dst, int dstPitch, const uint8_t* src, int sp, int height, int fx, int fy)
{
    // Bilinear weights in eighths that sum to 64: fx = 2, fy = 4 gives 24, 8, 24, 8. For fractions
    // 0 to 8 none is negative, so no clipping is needed. One extra column and row of src are read
    // even at fraction 0.
    const int w00 = (8 - fx) * (8 - fy), w01 = fx * (8 - fy), w10 = (8 - fx) * fy, w11 = fx * fy;
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + y * sp;
        uint8_t* d = dst + y * dstPitch;
        for (int x = 0; x < W; ++x) {
            int v = (w00 * s[x] + w01 * s[x + 1] + w10 * s[x + sp] + w11 * s[x + sp + 1] + 32) >> 6;
            d[x] = Avg ? uint8_t((d[x] + v + 1) >> 1) : uint8_t(v);
        }
    }
}

template <int W, bool Avg>
void weightBlock(uint8_t* dst, int dstPitch, const uint8_t* src, int sp, int height, int scale,
                 int shift)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + y * sp;
        uint8_t* d = dst + y * dstPitch;
        for (int x = 0; x < W; ++x) {
            // A scale of 32 is neutral and shift is added after scaling: 100 with scale 40 and
            // shift -5 gives 125 - 5 = 120. Clipping comes before the average, so each prediction
            // is limited on its own.
            int v = AvsClip255(((s[x] * scale + 16) >> 5) + shift);
            d[x] = Avg ? uint8_t((d[x] + v + 1) >> 1) : uint8_t(v);
        }
    }
}

} // namespace

// Slot positions are the contract with callers. Luma and chroma number their intra modes
// differently, and the chroma slots reuse the 8x8 luma functions.
void AvsDspInitPortable(AvsDspTable* t)
{
    t->intra_luma[0] = intraVertical;
    t->intra_luma[1] = intraHorizontal;
    t->intra_luma[2] = intraDc;
    t->intra_luma[3] = intraDownLeft;
    t->intra_luma[4] = intraDownRight;
    t->intra_luma[5] = intraDcLeft;
    t->intra_luma[6] = intraDcTop;
    t->intra_luma[7] = intraConst128;
    t->intra_chroma[0] = intraDc;
    t->intra_chroma[1] = intraHorizontal;
    t->intra_chroma[2] = intraVertical;
    t->intra_chroma[3] = intraPlane;
    t->intra_chroma[4] = intraDcLeft;
    t->intra_chroma[5] = intraDcTop;
    t->intra_chroma[6] = intraConst128;
    t->idct_add = idctAdd;
    t->loop_filter[kAvsLfLumaV] = filterVertical<true>;
    t->loop_filter[kAvsLfLumaH] = filterHorizontal<true>;
    t->loop_filter[kAvsLfChromaV] = filterVertical<false>;
    t->loop_filter[kAvsLfChromaH] = filterHorizontal<false>;
    fillLuma<16, 0>(t, 0);
    fillLuma<8, 0>(t, 1);
    t->chroma_put[0] = chromaMc<8, false>;
    t->chroma_put[1] = chromaMc<4, false>;
    t->chroma_put[2] = chromaMc<2, false>;
    t->chroma_avg[0] = chromaMc<8, true>;
    t->chroma_avg[1] = chromaMc<4, true>;
    t->chroma_avg[2] = chromaMc<2, true>;
    // Width order starts at 16 here but at 8 in the chroma tables, so the same index means
    // different widths.
    t->weight_put[0] = weightBlock<16, false>;
    t->weight_put[1] = weightBlock<8, false>;
    t->weight_put[2] = weightBlock<4, false>;
    t->weight_put[3] = weightBlock<2, false>;
    t->weight_avg[0] = weightBlock<16, true>;
    t->weight_avg[1] = weightBlock<8, true>;
    t->weight_avg[2] = weightBlock<4, true>;
    t->weight_avg[3] = weightBlock<2, true>;
}

// The portable step must come first, since run second it would overwrite whatever the platform
// step had put in the slots.
void AvsDspInit()
{
    AvsDspInitPortable(&g_avs_dsp);
    AvsDspInitX86(&g_avs_dsp);
}
