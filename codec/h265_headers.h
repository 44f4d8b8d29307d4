// H.265 header fields the engine reads: the picture size of a sequence
// parameter set, the ids of parameter sets, and the frame type of an access
// unit.
#pragma once

#include "codec/h264_sps.h"

#include <cstdint>

constexpr int32_t kH265NalVps = 32;
constexpr int32_t kH265NalSps = 33;
constexpr int32_t kH265NalPps = 34;
constexpr int32_t kH265NalDelimiter = 35;
constexpr int32_t kH265NalPrefixSei = 39;

// Reads an SPS NAL unit given with a 3-byte start code in front (00 00 01 and
// a two-byte header of type 33); emulation-prevention bytes are removed
// first. Returns 1 and fills info (the size after the conformance window);
// 0 when the bytes are not an SPS, end early, hold values outside the
// syntax's ranges, or give a size above 65536 or below 1. On failure info is
// unchanged.
int32_t ReadH265Sps(const uint8_t* bytes, int32_t length, VQSpsInfo* info);

// The id of a VPS, SPS or PPS unit given with its 3-byte start code; -1 for
// another unit or when the bytes end before the id.
int32_t H265ParameterSetId(const uint8_t* bytes, int32_t length);
