// SSE2 versions of the hot block operations: inverse transform, luma and
// chroma interpolation and the loop-filter edges. SSE2 is part of every
// x86-64 processor, so no CPU check is needed; each version gives exactly
// the samples of its portable counterpart.
#include "avsdec/avs_dsp.h"

#if defined(__SSE2__) || defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

namespace {

// ------------------------------------------------------------- helpers ----

inline __m128i load8(const uint8_t* p)
{
    // Interleaving with zero widens the eight bytes to 16-bit lanes, so later sums can go negative
    // or above 255. Exactly eight bytes are read, and p needs no alignment.
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_setzero_si128());
}

// The unsigned pack is the final clip of the callers' results: signed lanes below 0 become 0 and
// those above 255 become 255, so -3 stores 0 and 300 stores 255.
inline void store8(uint8_t* p, __m128i v16)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v16, v16));
}

// The clip comes before the average, which rounds up: (v + d + 1) >> 1. A lane of 10 over a stored
// 13 gives 12, and a lane of 300 counts as 255.
inline void store8Avg(uint8_t* p, __m128i v16)
{
    __m128i v = _mm_packus_epi16(v16, v16);
    __m128i d = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_avg_epu8(v, d));
}

template <bool Avg>
inline void put8(uint8_t* p, __m128i v16)
{
    if (Avg)
        store8Avg(p, v16);
    else
        store8(p, v16);
}

// m is 0 for a non-negative lane and -1 for a negative one. Xor with -1 flips the bits and
// subtracting -1 adds one: -5 becomes 4, then 5.
inline __m128i abs16(__m128i v)
{
    __m128i m = _mm_srai_epi16(v, 15);
    return _mm_sub_epi16(_mm_xor_si128(v, m), m);
}

// Takes a where the mask is set and b elsewhere. The choice is made bit by bit, so a mask lane
// must be all ones or all zeros, as the compare instructions and bsMasks produce.
inline __m128i select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i clamp16(__m128i v, __m128i lo, __m128i hi)
{
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// 8x8 transpose of 16-bit lanes.
inline void transpose8(__m128i* r)
{
    // Three rounds of interleaving, by 16, 32 and 64 bits, bring lane j of r[i] to lane i of r[j].
    // The inputs are consumed into a0..a7 before r is written, which is what allows the transpose
    // to work in place.
    __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// ------------------------------------------------------------ transform ----

inline __m128i pair(int a, int b)
{
    // The intrinsic lists the highest lane first, so a lands in the even lanes and b in the odd
    // ones. A madd with unpack(x, y) then yields x * a + y * b in each 32-bit lane.
    return _mm_set_epi16(short(b), short(a), short(b), short(a), short(b), short(a), short(b),
                         short(a));
}

// One 1-D inverse stage on eight lanes: y[n] = sum_k x[k] T[k][n] in 32
// bits, then clip16(y + round) >> shift back to 16 bits.
template <int Round, int Shift>
inline void inverseStage(const __m128i* x, __m128i* out)
{
    // The constants are the transform's rows split into pairs for madd: 8, 10 and 4 serve the even
    // inputs, and 10, 9, 6 and 2 with varying signs the odd ones.
    const __m128i c88 = pair(8, 8), c8m8 = pair(8, -8), c104 = pair(10, 4), c4m10 = pair(4, -10);
    const __m128i c10_9 = pair(10, 9), c6_2 = pair(6, 2), c9_m2 = pair(9, -2),
                  cm10_m6 = pair(-10, -6), c6_m10 = pair(6, -10), c2_9 = pair(2, 9),
                  c2_m6 = pair(2, -6), c9_m10 = pair(9, -10);
    const __m128i round = _mm_set1_epi32(Round);
    __m128i y[8][2];
    // Pass 0 handles lanes 0 to 3 and pass 1 lanes 4 to 7, since the 32-bit sums need two
    // registers per output.
    for (int h = 0; h < 2; ++h) {
        __m128i p04 = h ? _mm_unpackhi_epi16(x[0], x[4]) : _mm_unpacklo_epi16(x[0], x[4]);
        __m128i p26 = h ? _mm_unpackhi_epi16(x[2], x[6]) : _mm_unpacklo_epi16(x[2], x[6]);
        __m128i p13 = h ? _mm_unpackhi_epi16(x[1], x[3]) : _mm_unpacklo_epi16(x[1], x[3]);
        __m128i p57 = h ? _mm_unpackhi_epi16(x[5], x[7]) : _mm_unpacklo_epi16(x[5], x[7]);
        __m128i a0 = _mm_madd_epi16(p04, c88), a1 = _mm_madd_epi16(p04, c8m8);
        __m128i b0 = _mm_madd_epi16(p26, c104), b1 = _mm_madd_epi16(p26, c4m10);
        // Even inputs give the same contribution to outputs n and 7 - n, while odd inputs give
        // opposite ones. Four even sums and four odd sums therefore build eight outputs, by adding
        // for n = 0..3 and subtracting for the mirrored ones.
        __m128i e0 = _mm_add_epi32(a0, b0), e3 = _mm_sub_epi32(a0, b0);
        __m128i e1 = _mm_add_epi32(a1, b1), e2 = _mm_sub_epi32(a1, b1);
        __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p13, c10_9), _mm_madd_epi16(p57, c6_2));
        __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p13, c9_m2), _mm_madd_epi16(p57, cm10_m6));
        __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p13, c6_m10), _mm_madd_epi16(p57, c2_9));
        __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p13, c2_m6), _mm_madd_epi16(p57, c9_m10));
        y[0][h] = _mm_add_epi32(e0, o0);
        y[7][h] = _mm_sub_epi32(e0, o0);
        y[1][h] = _mm_add_epi32(e1, o1);
        y[6][h] = _mm_sub_epi32(e1, o1);
        y[2][h] = _mm_add_epi32(e2, o2);
        y[5][h] = _mm_sub_epi32(e2, o2);
        y[3][h] = _mm_add_epi32(e3, o3);
        y[4][h] = _mm_sub_epi32(e3, o3);
    }
    for (int n = 0; n < 8; ++n) {
        // packs saturates to 16 bits: the clip before the shift.
        __m128i v = _mm_packs_epi32(_mm_add_epi32(y[n][0], round), _mm_add_epi32(y[n][1], round));
        // The shift works on 16-bit lanes, so it has to follow the pack. A lone x[0] of 64 with
        // Round 4 and Shift 3 gives (512 + 4) >> 3 = 64 in every output.
        out[n] = _mm_srai_epi16(v, Shift);
    }
}

// Rows are transformed first, then columns, with a transpose before each stage because
// inverseStage sums across registers rather than inside one. A block whose only coefficient is
// coef[0] = 64 becomes 64 along row 0 after the first stage, then (8 * 64 + 64) >> 7 = 4
// everywhere, so 4 is added to each sample. The loads and stores accept an unaligned coef.
void idctAddSse2(uint8_t* dst, int16_t* coef, int pitch)
{
    __m128i r[8];
    for (int v = 0; v < 8; ++v)
        r[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coef + 8 * v));
    transpose8(r); // r[u]: coefficient column u over the rows
    __m128i h[8];
    inverseStage<4, 3>(r, h); // h[n]: H'[v][n] over v
    transpose8(h);            // h[v]: H'[v][n] over n
    __m128i out[8];
    inverseStage<64, 7>(h, out); // out[m]: residual row m
    for (int m = 0; m < 8; ++m) {
        uint8_t* d = dst + m * pitch;
        // After the shift by 7 a residual lies in -256..255, so adding a sample cannot overflow 16
        // bits, and store8 does the clipping.
        store8(d, _mm_add_epi16(load8(d), out[m]));
    }
    const __m128i zero = _mm_setzero_si128();
    for (int v = 0; v < 8; ++v)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + 8 * v), zero);
}

// -------------------------------------------------------- chroma eighth ----

template <int W, bool Avg>
void chromaMcSse2(uint8_t* dst, int dstPitch, const uint8_t* src, int sp, int height, int fx,
                  int fy)
{
    // The four weights sum to 64: fx = 2, fy = 4 gives 24, 8, 24 and 8. With fx and fy in 0..8 no
    // weight is negative and the rounded sum is at most 64 * 255 + 32 = 16352, which fits a lane.
    const __m128i w00 = _mm_set1_epi16(short((8 - fx) * (8 - fy)));
    const __m128i w01 = _mm_set1_epi16(short(fx * (8 - fy)));
    const __m128i w10 = _mm_set1_epi16(short((8 - fx) * fy));
    const __m128i w11 = _mm_set1_epi16(short(fx * fy));
    const __m128i r32 = _mm_set1_epi16(32);
    // Nine source bytes are read per row, and height + 1 rows, for both widths and even when fx
    // and fy are 0. The caller must keep that area readable.
    __m128i a = load8(src), b = load8(src + 1);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + (y + 1) * sp;
        __m128i c = load8(s), d = load8(s + 1);
        __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w00), _mm_mullo_epi16(b, w01)),
                                  _mm_add_epi16(_mm_mullo_epi16(c, w10), _mm_mullo_epi16(d, w11)));
        v = _mm_srli_epi16(_mm_add_epi16(v, r32), 6);
        __m128i p = _mm_packus_epi16(v, v);
        uint8_t* o = dst + y * dstPitch;
        if (W == 8) {
            if (Avg)
                p = _mm_avg_epu8(p, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(o)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), p);
        } else {
            // For width 4 just the low four bytes are stored, leaving the samples to the right
            // untouched. memcpy handles unaligned rows without breaking aliasing rules.
            int32_t word = _mm_cvtsi128_si32(p);
            if (Avg) {
                int32_t old;
                std::memcpy(&old, o, 4);
                word = _mm_cvtsi128_si32(_mm_avg_epu8(p, _mm_cvtsi32_si128(old)));
            }
            std::memcpy(o, &word, 4);
        }
        // The lower row of this step is the upper row of the next, so each source row is loaded
        // once.
        a = c;
        b = d;
    }
}

// --------------------------------------------------------- luma quarter ----

// Half-sample tap [-1 5 5 -1] at (x + 1/2) along step.
inline __m128i halfTap8(const uint8_t* p, int step)
{
    // The result is left unrounded at eight times sample scale, in the range -510..2550. Flat
    // samples of 100 give 5 * 200 - 200 = 800. Callers either round it with (v + 4) >> 3 or filter
    // it again.
    __m128i mid = _mm_add_epi16(load8(p), load8(p + step));
    __m128i out = _mm_add_epi16(load8(p - step), load8(p + 2 * step));
    return _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(mid, 2), mid), out);
}

// Applies the same tap to values that already carry the factor 8, giving a factor of 64. For
// halfTap8 results the outcome stays within -10200..26520, so signed 16-bit lanes suffice.
inline __m128i halfTap16(__m128i m1, __m128i a, __m128i b, __m128i p2)
{
    __m128i mid = _mm_add_epi16(a, b);
    return _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(mid, 2), mid), _mm_add_epi16(m1, p2));
}

// (-s[-2] - 2 s[-1] + 96 s[0] + 42 s[1] - 7 s[2] + 64) >> 7 along step; the
// sum fits 16 bits once offset by 4096, so it is formed modulo 2^16.
inline __m128i quarterNear(const uint8_t* p, int step)
{
    // The sum can reach 138 * 255 = 35190, too large for a signed lane, and fall to -2550. Adding
    // 4096 + 64 moves it into 1610..39350, which is valid as unsigned.
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(load8(p), _mm_set1_epi16(96)),
                              _mm_mullo_epi16(load8(p + step), _mm_set1_epi16(42)));
    v = _mm_sub_epi16(v, load8(p - 2 * step));
    v = _mm_sub_epi16(v, _mm_slli_epi16(load8(p - step), 1));
    v = _mm_sub_epi16(v, _mm_mullo_epi16(load8(p + 2 * step), _mm_set1_epi16(7)));
    v = _mm_add_epi16(v, _mm_set1_epi16(64 + 4096));
    // The logical shift matches the unsigned range, and subtracting 32 removes the offset, as 4096
    // >> 7 = 32. Flat samples of 100 give 12800 + 4160 = 16960, then 132, then 100. An arithmetic
    // shift would misread sums above 32767.
    return _mm_sub_epi16(_mm_srli_epi16(v, 7), _mm_set1_epi16(32));
}

// (-7 s[-1] + 42 s[0] + 96 s[1] - 2 s[2] - s[3] + 64) >> 7 along step.
inline __m128i quarterFar(const uint8_t* p, int step)
{
    // Mirror image of quarterNear, for the position three quarters of the way to the next sample.
    // It reaches one step back and three forward, and uses the same offset to stay unsigned.
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(load8(p), _mm_set1_epi16(42)),
                              _mm_mullo_epi16(load8(p + step), _mm_set1_epi16(96)));
    v = _mm_sub_epi16(v, _mm_mullo_epi16(load8(p - step), _mm_set1_epi16(7)));
    v = _mm_sub_epi16(v, _mm_slli_epi16(load8(p + 2 * step), 1));
    v = _mm_sub_epi16(v, load8(p + 3 * step));
    v = _mm_add_epi16(v, _mm_set1_epi16(64 + 4096));
    return _mm_sub_epi16(_mm_srli_epi16(v, 7), _mm_set1_epi16(32));
}

// (a . ca + b . cb + 512) >> 10 over interleaved 16-bit pairs, in 32 bits.
inline __m128i mix10(__m128i a0, __m128i b0, __m128i c0, __m128i a1, __m128i b1, __m128i c1)
{
    // The pairs join values at scale 8 with values at scale 64, and the callers' weights bring the
    // total to 1024, hence the shift by 10. Products such as 56 * 2550 exceed 16 bits, so the sums
    // are formed in 32.
    const __m128i r = _mm_set1_epi32(512);
    __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a0, b0), c0),
                               _mm_madd_epi16(_mm_unpacklo_epi16(a1, b1), c1));
    __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a0, b0), c0),
                               _mm_madd_epi16(_mm_unpackhi_epi16(a1, b1), c1));
    lo = _mm_srai_epi32(_mm_add_epi32(lo, r), 10);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, r), 10);
    return _mm_packs_epi32(lo, hi);
}

// Eight output columns of one W-row block at fraction (FX, FY).
template <int W, int FX, int FY, bool Avg>
void lumaColumns8(uint8_t* dst, int dp, const uint8_t* src, int sp)
{
    // FX, FY and Avg are template constants, so each instance keeps a single branch of this chain.
    // The final clip is left to put8 in all of them.
    if (FX == 0 && FY == 0) {
        for (int y = 0; y < W; ++y)
            put8<Avg>(dst + y * dp, load8(src + y * sp));
    } else if (FY == 0) {
        for (int y = 0; y < W; ++y) {
            const uint8_t* s = src + y * sp;
            __m128i v;
            if (FX == 2)
                v = _mm_srai_epi16(_mm_add_epi16(halfTap8(s, 1), _mm_set1_epi16(4)), 3);
            else if (FX == 1)
                v = quarterNear(s, 1);
            else
                v = quarterFar(s, 1);
            put8<Avg>(dst + y * dp, v);
        }
    } else if (FX == 0) {
        // Same filters as the horizontal case, with the row pitch as the step, so rows above and
        // below the block are read: up to two above and three below.
        for (int y = 0; y < W; ++y) {
            const uint8_t* s = src + y * sp;
            __m128i v;
            if (FY == 2)
                v = _mm_srai_epi16(_mm_add_epi16(halfTap8(s, sp), _mm_set1_epi16(4)), 3);
            else if (FY == 1)
                v = quarterNear(s, sp);
            else
                v = quarterFar(s, sp);
            put8<Avg>(dst + y * dp, v);
        }
    } else if (FY == 2 && FX != 2) {
        // Vertical half samples vv at columns x - 2 .. x + 3, jj across them.
        for (int y = 0; y < W; ++y) {
            // v[c] is the vertical half sample of column x + c - 2, at scale 8. Six columns are
            // needed because the second filter, run across them, is evaluated at two neighbouring
            // half positions.
            const uint8_t* s = src + y * sp;
            __m128i v[6];
            for (int c = 0; c < 6; ++c)
                v[c] = halfTap8(s + c - 2, sp); // v[2] is vv(x)
            __m128i out;
            if (FX == 1) {
                // jm lies at x - 1/2 and jj at x + 1/2, around the target x + 1/4. The weights 1,
                // 56, 7 and 8 give 64 + 448 + 448 + 64 = 1024 after counting the scales. With flat
                // samples of 100 the sum is 102400, which rounds back to 100.
                __m128i jm = halfTap16(v[0], v[1], v[2], v[3]);
                __m128i jj = halfTap16(v[1], v[2], v[3], v[4]);
                out = mix10(jm, v[2], pair(1, 56), jj, v[3], pair(7, 8));
            } else {
                // For x + 3/4 the same weights are mirrored, with jp at x + 3/2 taking the place
                // of jm.
                __m128i jj = halfTap16(v[1], v[2], v[3], v[4]);
                __m128i jp = halfTap16(v[2], v[3], v[4], v[5]);
                out = mix10(v[2], jj, pair(8, 7), v[3], jp, pair(56, 1));
            }
            put8<Avg>(dst + y * dp, out);
        }
    } else {
        // Horizontal half samples hv on rows -2 .. W + 2, jj down them.
        __m128i hv[W + 5];
        // Filtering the rows up front lets neighbouring output rows share them: an 8-row block
        // needs 13 filtered rows instead of several per output row. Row y of the block is hv[y +
        // 2].
        for (int r = 0; r < W + 5; ++r)
            hv[r] = halfTap8(src + (r - 2) * sp, 1);
        for (int y = 0; y < W; ++y) {
            // The tap over rows y - 1 to y + 2 gives the centre half sample, between rows y and y
            // + 1, at scale 64.
            __m128i jj = halfTap16(hv[y + 1], hv[y + 2], hv[y + 3], hv[y + 4]);
            __m128i out;
            if (FX == 2 && FY == 2) {
                out = _mm_srai_epi16(_mm_add_epi16(jj, _mm_set1_epi16(32)), 6);
            } else if (FX == 2 && FY == 1) {
                __m128i jm = halfTap16(hv[y], hv[y + 1], hv[y + 2], hv[y + 3]);
                out = mix10(jm, hv[y + 2], pair(1, 56), jj, hv[y + 3], pair(7, 8));
            } else if (FX == 2 && FY == 3) {
                __m128i jp = halfTap16(hv[y + 2], hv[y + 3], hv[y + 4], hv[y + 5]);
                out = mix10(hv[y + 2], jj, pair(8, 7), hv[y + 3], jp, pair(56, 1));
            } else {
                // (64 R + jj + 64) >> 7 == (R + ((jj + 64) >> 6)) >> 1.
                const uint8_t* r = src + y * sp + (FY == 3 ? sp : 0) + (FX == 3 ? 1 : 0);
                // Splitting the shift keeps the work in 16 bits, since 64 R + jj can reach 42840.
                // With R = 101 and jj = 6400, a is 101 and the result 101, the same as 12928 >> 7.
                __m128i a = _mm_srai_epi16(_mm_add_epi16(jj, _mm_set1_epi16(64)), 6);
                out = _mm_srai_epi16(_mm_add_epi16(a, load8(r)), 1);
            }
            put8<Avg>(dst + y * dp, out);
        }
    }
}

template <int W, int FX, int FY, bool Avg>
void lumaMcSse2(uint8_t* dst, int dp, const uint8_t* src, int sp)
{
    // A 16-wide block is two independent 8-wide strips. The second starts eight samples to the
    // right in both source and destination.
    for (int x = 0; x < W; x += 8)
        lumaColumns8<W, FX, FY, Avg>(dst + x, dp, src + x, sp);
}

template <int W, int F>
void fillLuma(AvsDspTable* t, int sizeIndex)
{
    // Recursion fills the sixteen fractions at compile time. F = 6 gives fx = 2 and fy = 1,
    // matching the table's fx + 4 * fy. The condition must be constexpr, or instantiation would
    // never stop.
    if constexpr (F < 16) {
        constexpr int fx = F & 3, fy = F >> 2;
        t->luma_put[sizeIndex][F] = lumaMcSse2<W, fx, fy, false>;
        t->luma_avg[sizeIndex][F] = lumaMcSse2<W, fx, fy, true>;
        fillLuma<W, F + 1>(t, sizeIndex);
    }
}

// ---------------------------------------------------------- loop filter ----

struct EdgeLines {
    // Each register holds one sample position for eight lines: p0 and q0 touch the edge, and
    // higher numbers lie further from it.
    __m128i p2, p1, p0, q0, q1, q2;
};

// Filters eight lines; strong / weak select the lanes with bs 2 / bs 1.
template <bool Luma>
inline void filterLanes(EdgeLines& e, int alpha, int beta, int tc, __m128i strong, __m128i weak)
{
    // There is no per-line branching: the bs 2 and bs 1 results are computed for all lanes from
    // the unfiltered samples, and masks choose at the end. A lane is filtered only if the step
    // across the edge is below alpha and the steps beside it are below beta.
    const __m128i va = _mm_set1_epi16(short(alpha)), vb = _mm_set1_epi16(short(beta));
    const __m128i two = _mm_set1_epi16(2);
    __m128i dpq = abs16(_mm_sub_epi16(e.p0, e.q0));
    __m128i on = _mm_and_si128(_mm_cmplt_epi16(dpq, va),
                               _mm_and_si128(_mm_cmplt_epi16(abs16(_mm_sub_epi16(e.p1, e.p0)), vb),
                                             _mm_cmplt_epi16(abs16(_mm_sub_epi16(e.q1, e.q0)), vb)));
    __m128i ap = _mm_cmplt_epi16(abs16(_mm_sub_epi16(e.p2, e.p0)), vb);
    __m128i aq = _mm_cmplt_epi16(abs16(_mm_sub_epi16(e.q2, e.q0)), vb);
    // bs 2.
    __m128i k = _mm_cmplt_epi16(dpq, _mm_set1_epi16(short((alpha >> 2) + 2)));
    __m128i sp = _mm_and_si128(ap, k), sq = _mm_and_si128(aq, k);
    __m128i p0q0 = _mm_add_epi16(e.p0, e.q0);
    // sP0 is (p1 + 2 p0 + q0 + 2) >> 2 and wP0 is (2 p1 + p0 + q0 + 2) >> 2. For p1 = 10, p0 = 12,
    // q0 = 16 they are 13 and 12. Where sp holds, p0 takes the first and p1 the second; otherwise
    // p0 takes the second and p1 stays.
    __m128i sP0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e.p1, e.p0), _mm_add_epi16(p0q0, two)), 2);
    __m128i wP0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e.p1, e.p1), _mm_add_epi16(p0q0, two)), 2);
    __m128i sQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e.q1, e.q0), _mm_add_epi16(p0q0, two)), 2);
    __m128i wQ0 = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(e.q1, e.q1), _mm_add_epi16(p0q0, two)), 2);
    __m128i p0s = select(sp, sP0, wP0);
    __m128i q0s = select(sq, sQ0, wQ0);
    __m128i p1s = select(sp, wP0, e.p1); // (2 p1 + p0 + q0 + 2) >> 2
    __m128i q1s = select(sq, wQ0, e.q1);
    // bs 1.
    const __m128i vtc = _mm_set1_epi16(short(tc)), ntc = _mm_set1_epi16(short(-tc));
    const __m128i zero = _mm_setzero_si128(), max = _mm_set1_epi16(255), four = _mm_set1_epi16(4);
    // d is (3 (q0 - p0) + p1 - q1 + 4) >> 3, limited to -tc..tc. With p at 10 and q at 18 it is
    // (24 - 8 + 4) >> 3 = 2, so p0 becomes 12 and q0 16, or 11 and 17 when tc is 1.
    __m128i d = _mm_sub_epi16(e.q0, e.p0);
    d = _mm_add_epi16(_mm_add_epi16(d, _mm_add_epi16(d, d)), _mm_sub_epi16(e.p1, e.q1));
    d = clamp16(_mm_srai_epi16(_mm_add_epi16(d, four), 3), ntc, vtc);
    __m128i p0w = clamp16(_mm_add_epi16(e.p0, d), zero, max);
    __m128i q0w = clamp16(_mm_sub_epi16(e.q0, d), zero, max);
    __m128i p1w = e.p1, q1w = e.q1;
    if (Luma) {
        // The corrections of p1 and q1 use the already filtered p0w and q0w, so they must follow
        // them. Each side is changed only if its third sample is within beta of the edge sample.
        __m128i dp = _mm_sub_epi16(p0w, e.p1);
        dp = _mm_add_epi16(_mm_add_epi16(dp, _mm_add_epi16(dp, dp)), _mm_sub_epi16(e.p2, q0w));
        dp = clamp16(_mm_srai_epi16(_mm_add_epi16(dp, four), 3), ntc, vtc);
        p1w = select(ap, clamp16(_mm_add_epi16(e.p1, dp), zero, max), e.p1);
        __m128i dq = _mm_sub_epi16(e.q1, q0w);
        dq = _mm_add_epi16(_mm_add_epi16(dq, _mm_add_epi16(dq, dq)), _mm_sub_epi16(p0w, e.q2));
        dq = clamp16(_mm_srai_epi16(_mm_add_epi16(dq, four), 3), ntc, vtc);
        q1w = select(aq, clamp16(_mm_sub_epi16(e.q1, dq), zero, max), e.q1);
    }
    // A lane has one bs value, so s and w never overlap. Lanes with neither bit set keep their
    // samples.
    __m128i s = _mm_and_si128(on, strong), w = _mm_and_si128(on, weak);
    e.p0 = select(s, p0s, select(w, p0w, e.p0));
    e.q0 = select(s, q0s, select(w, q0w, e.q0));
    if (Luma) {
        e.p1 = select(s, p1s, select(w, p1w, e.p1));
        e.q1 = select(s, q1s, select(w, q1w, e.q1));
    }
}

// Lane masks for bs: the first `split` lanes take bs0, the rest bs1.
inline void bsMasks(int bs0, int bs1, int split, __m128i* strong, __m128i* weak)
{
    // -1 sets all bits of a lane, as select requires. A bs other than 1 or 2 leaves both masks
    // clear, so that lane passes through unfiltered. The arrays are aligned because the loads
    // below demand it.
    alignas(16) int16_t s[8], w[8];
    for (int i = 0; i < 8; ++i) {
        int bs = i < split ? bs0 : bs1;
        s[i] = bs == 2 ? -1 : 0;
        w[i] = bs == 1 ? -1 : 0;
    }
    *strong = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    *weak = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
}

// Horizontal edge: eight columns starting at p, lines run down the columns.
template <bool Luma>
void filterHorizontal8(uint8_t* p, int pitch, int alpha, int beta, int tc, __m128i strong,
                       __m128i weak)
{
    // All six rows are loaded before any is stored. Chroma needs the outer rows too, because the
    // bs 2 choice tests p2 and q2, although it writes back only p0 and q0.
    EdgeLines e{load8(p - 3 * pitch), load8(p - 2 * pitch), load8(p - pitch),
                load8(p),             load8(p + pitch),     load8(p + 2 * pitch)};
    filterLanes<Luma>(e, alpha, beta, tc, strong, weak);
    if (Luma) {
        store8(p - 2 * pitch, e.p1);
        store8(p + pitch, e.q1);
    }
    store8(p - pitch, e.p0);
    store8(p, e.q0);
}

// Vertical edge: eight rows starting at p, columns -4 .. 3 transposed into
// lanes and back.
template <bool Luma>
void filterVertical8(uint8_t* p, int pitch, int alpha, int beta, int tc, __m128i strong,
                     __m128i weak)
{
    __m128i r[8];
    for (int i = 0; i < 8; ++i)
        r[i] = load8(p + i * pitch - 4);
    transpose8(r); // r[c]: column c - 4 over the rows
    // r[0] and r[7], columns -4 and 3, take no part in the filter. They are there because rows are
    // loaded eight bytes at a time and the transpose needs eight registers.
    EdgeLines e{r[1], r[2], r[3], r[4], r[5], r[6]};
    filterLanes<Luma>(e, alpha, beta, tc, strong, weak);
    r[2] = e.p1;
    r[3] = e.p0;
    r[4] = e.q0;
    r[5] = e.q1;
    transpose8(r);
    for (int i = 0; i < 8; ++i) {
        __m128i row = _mm_packus_epi16(r[i], r[i]);
        // The byte shift drops columns -4 and -3. Writing four bytes leaves the outer columns in
        // memory alone; for chroma, p1 and q1 are rewritten with their old values.
        int32_t word = _mm_cvtsi128_si32(_mm_srli_si128(row, 2)); // columns -2 .. 1
        std::memcpy(p + i * pitch - 2, &word, 4);
    }
}

// Sixteen rows are handled as two halves of eight, each with a single bs, so the split is 8. A
// half with bs 0 is skipped without touching memory.
void lumaVertical(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    __m128i s, w;
    if (bs0) {
        bsMasks(bs0, bs0, 8, &s, &w);
        filterVertical8<true>(p, pitch, alpha, beta, tc, s, w);
    }
    if (bs1) {
        bsMasks(bs1, bs1, 8, &s, &w);
        filterVertical8<true>(p + 8 * pitch, pitch, alpha, beta, tc, s, w);
    }
}

// The halves lie side by side along the edge, so the second starts eight samples to the right, not
// eight rows down.
void lumaHorizontal(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    __m128i s, w;
    if (bs0) {
        bsMasks(bs0, bs0, 8, &s, &w);
        filterHorizontal8<true>(p, pitch, alpha, beta, tc, s, w);
    }
    if (bs1) {
        bsMasks(bs1, bs1, 8, &s, &w);
        filterHorizontal8<true>(p + 8, pitch, alpha, beta, tc, s, w);
    }
}

// A chroma edge has just eight lines, so one pass covers both halves: lanes 0 to 3 follow bs0 and
// lanes 4 to 7 bs1. A half with bs 0 is still stored, with unchanged values.
void chromaVertical(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    __m128i s, w;
    bsMasks(bs0, bs1, 4, &s, &w);
    filterVertical8<false>(p, pitch, alpha, beta, tc, s, w);
}

void chromaHorizontal(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0, int bs1)
{
    __m128i s, w;
    bsMasks(bs0, bs1, 4, &s, &w);
    filterHorizontal8<false>(p, pitch, alpha, beta, tc, s, w);
}

} // namespace

// Intra prediction, weighted prediction and 2-wide chroma are not assigned here. Those slots keep
// their earlier contents, so the portable versions must be installed before this call.
void AvsDspInitX86(AvsDspTable* t)
{
    t->idct_add = idctAddSse2;
    t->chroma_put[0] = chromaMcSse2<8, false>;
    t->chroma_put[1] = chromaMcSse2<4, false>;
    t->chroma_avg[0] = chromaMcSse2<8, true>;
    t->chroma_avg[1] = chromaMcSse2<4, true>;
    fillLuma<16, 0>(t, 0);
    fillLuma<8, 0>(t, 1);
    t->loop_filter[kAvsLfLumaV] = lumaVertical;
    t->loop_filter[kAvsLfLumaH] = lumaHorizontal;
    t->loop_filter[kAvsLfChromaV] = chromaVertical;
    t->loop_filter[kAvsLfChromaH] = chromaHorizontal;
}

#else

// Without SSE2 the table keeps its portable entries, and callers need no conditional code of their
// own.
void AvsDspInitX86(AvsDspTable*)
{
}

#endif
