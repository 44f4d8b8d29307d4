// How many threads each new FFmpeg video decoder decodes on (frame and slice
// threads); above one, new AVS decoders decode B pictures on two workers.
// The engine setting wins; without one, VQ_DECODER_THREADS; without that,
// the cores this process may run on (at most kVQMaxDecoderThreads).
#pragma once

#include <cstdint>

// Frame threads hold back threads - 1 pictures; beyond 8 that delay takes
// most of a player's 15 pictures and a restart waits for it (measured: the
// first picture 40-54 ms after a restart on 1-8 threads, 230 ms on 15).
constexpr int32_t kVQMaxDecoderThreads = 8;

// 1..kVQMaxDecoderThreads for decoders opened afterwards; 0 returns to the
// default. Other values are clamped.
void VQSetDecoderThreads(int32_t threads);
// The count new decoders get: the calling thread's own count when it set
// one, else the engine's.
int32_t VQGetDecoderThreads();
// A count for the decoders the calling thread opens (a helper sharing the
// cores with others of its kind); 0 returns to the engine's.
void VQSetThreadDecoderThreads(int32_t threads);
// The count from VQ_DECODER_THREADS (text) or, when that is null or not a
// number from 1 up, from cores; clamped to 1..kVQMaxDecoderThreads.
int32_t VQDefaultDecoderThreads(const char* text, int32_t cores);
