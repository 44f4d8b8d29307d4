// The engine's table of block sample operations (intra prediction, inverse
// transform, loop-filter edges, interpolation), filled once per process with
// portable versions and then with processor-specific ones where available.
#pragma once

#include <cstdint>

// top: 17 samples, top[0] the corner, top[1 + i] the row above (i = 0..15);
// left: 17 samples, left[0] the corner, left[1 + j] the column to the left.
// The caller pads unavailable corner / top-right / down-left samples.
using AvsIntraPredFn = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left, int pitch);
// Adds the inverse transform of coef (64 values, row-major, cleared after
// use) to the 8x8 block at dst.
using AvsIdctAddFn = void (*)(uint8_t* dst, int16_t* coef, int pitch);
// Filters one macroblock edge: 16 luma or 8 chroma lines, bs0 for the first
// half and bs1 for the second; p points at the first sample of the q side.
using AvsLoopFilterFn = void (*)(uint8_t* p, int pitch, int alpha, int beta, int tc, int bs0,
                                 int bs1);
using AvsLumaMcFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch);
using AvsChromaMcFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                               int height, int fx, int fy);
// Weighted prediction of an already interpolated block: the result is
// Clamp(((p * scale + 16) >> 5) + shift), stored or averaged with dst.
using AvsWeightFn = void (*)(uint8_t* dst, int dstPitch, const uint8_t* src, int srcPitch,
                             int height, int scale, int shift);

enum AvsLoopFilterEdge { kAvsLfLumaV, kAvsLfLumaH, kAvsLfChromaV, kAvsLfChromaH };

struct AvsDspTable {
    AvsIntraPredFn intra_luma[8];   // internal luma modes
    AvsIntraPredFn intra_chroma[7]; // internal chroma modes
    AvsIdctAddFn idct_add;
    AvsLoopFilterFn loop_filter[4];
    AvsLumaMcFn luma_put[2][16]; // [0] 16x16, [1] 8x8; index fx + 4 * fy
    AvsLumaMcFn luma_avg[2][16];
    AvsChromaMcFn chroma_put[3]; // 8, 4 and 2 samples wide
    AvsChromaMcFn chroma_avg[3];
    AvsWeightFn weight_put[4]; // 16, 8, 4 and 2 samples wide
    AvsWeightFn weight_avg[4];
};

// Filled by AvsDspInit; read-only afterwards.
extern AvsDspTable g_avs_dsp;

void AvsDspInit();
// The portable versions only (tests compare them with the installed set).
void AvsDspInitPortable(AvsDspTable* table);
// Processor-specific versions, installed over the portable ones.
void AvsDspInitX86(AvsDspTable* table);

inline uint8_t AvsClip255(int v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}
