// The flat form of a VQFrame: one contiguous block holding the frame's fields,
// its payload and raw bytes and, when it has one, its stream description in
// VQG coding. The stream players keep frames in this form in their ring.
#pragma once

#include "foundation/media_records.h"

#include <cstdint>

// Bytes that VQFrameFlatten needs for the frame.
int32_t VQFrameFlatSize(const VQFrame& frame);
// Writes the frame into block (blockSize bytes, at least VQFrameFlatSize);
// 1 on success, 0 when the block is too small or the description cannot be
// coded.
int32_t VQFrameFlatten(const VQFrame& frame, uint8_t* block, int32_t blockSize);
// Restores a flattened frame; payload, raw and formatBytes point into block.
// A frame that carried a description has it in formatBytes (decode it with
// VQGReadMediaFormat); its format pointer is null, since the original record
// is not reachable from the block. 1 when every part was inside the block;
// 0 when the block ended early (the parts before the end are restored).
int32_t VQFrameUnflatten(int32_t blockSize, VQFrame* frame, const uint8_t* block);
// Adds flags to the frame flags of a flattened frame of blockSize bytes; 0
// when the block is too short to be one.
int32_t VQFrameFlatAddFlags(uint8_t* block, int32_t blockSize, uint32_t flags);
