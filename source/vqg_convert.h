// Converting an MPEG-2 transport-stream file or a raw AVS video elementary
// stream file into a VQG file beside it, named by appending ".vqg" to the
// input's name.
#pragma once

#include "foundation/input_accumulator.h"

#include <cstdint>

enum VQGConvertError : int32_t {
    kVqgConvertOk = 0,
    kVqgConvertInputFailed, // the input cannot be opened or read, or is no file read by position
    kVqgConvertOutputExists, // the output exists and overwriting was not asked for
    kVqgConvertOutputFailed, // the output cannot be created
    kVqgConvertWriteFailed, // writing the output failed
    kVqgConvertNothing, // the input held no frame that could be written
    kVqgConvertNoFrameFound, // the first noFrameLimit bytes of the input held no frame
    kVqgConvertCancelled, // the progress report asked to stop
};

struct VQGConvertResult {
    int32_t packets = 0; // packets written
    int64_t bytes = 0; // bytes written
    int32_t error = kVqgConvertOk;
};

// Told after each block of input read: the bytes read so far and the
// input's size (0 when unknown). Returning false stops the conversion with
// kVqgConvertCancelled (the output is removed as for any failure).
struct VQGConvertProgress {
    bool (*report)(void* user, int64_t read, int64_t total) = nullptr;
    void* user = nullptr;
};

// What went wrong, for messages.
const char* VQGConvertErrorText(int32_t error);

// The output name for an input: path + ".vqg".
const char* VQGConvertSuffix();

// Each returns 1 when the output holds at least one packet and was written
// completely; 0 otherwise, with the reason in result->error. The output is
// written under a temporary name beside it and renamed over the output's name
// only when complete, so an existing output is replaced (only when overwrite
// is non-zero) by a whole new file or not at all, and a failed conversion
// leaves nothing behind. At the end of the input, what the demuxer or parser
// still holds is written too. Only files read by position are converted (a
// FIFO or a device is refused before the output is made), and a conversion
// gives up when the first noFrameLimit bytes gave no frame. progress, when
// given, hears how much was read and may cancel. A transport stream's first
// audio stream of the program is written with the video, or alone when the
// program has no video.
int32_t VQGConvertTS(const char* path, int32_t overwrite = 0, VQGConvertResult* result = nullptr,
                     const VQGConvertProgress* progress = nullptr, int64_t noFrameLimit = kVQNoFrameLimit);
int32_t VQGConvertAVS(const char* path, int32_t overwrite = 0, VQGConvertResult* result = nullptr,
                      const VQGConvertProgress* progress = nullptr, int64_t noFrameLimit = kVQNoFrameLimit);

// The conversion command: VQGConvertTS for a transport stream (by
// IsTransportStreamFile), VQGConvertAVS for anything else.
int32_t VQGConvertFile(const char* path, int32_t overwrite = 0, VQGConvertResult* result = nullptr,
                       const VQGConvertProgress* progress = nullptr, int64_t noFrameLimit = kVQNoFrameLimit);
// As VQGConvertTS and VQGConvertFile, with a transport stream's
// audioStream-th audio stream of the program (from 0; no sound when negative).
int32_t VQGConvertTSWithAudio(const char* path, int32_t audioStream, int32_t overwrite = 0,
                              VQGConvertResult* result = nullptr, const VQGConvertProgress* progress = nullptr,
                              int64_t noFrameLimit = kVQNoFrameLimit);
int32_t VQGConvertFileWithAudio(const char* path, int32_t audioStream, int32_t overwrite = 0,
                                VQGConvertResult* result = nullptr, const VQGConvertProgress* progress = nullptr,
                                int64_t noFrameLimit = kVQNoFrameLimit);
