// Frame types (key, predicted, bi-predicted) told from a frame's first bytes,
// for AVS, H.264, H.265 and MPEG-4 Part 2 video.
#pragma once

#include <cstdint>

// Each returns 16 (key), 17 (predicted), 18 (bi-predicted or other non-key),
// or 0 when the bytes do not begin with a 3-byte start code 00 00 01 or end
// before the fields that decide.

// profile is the sequence header's profile_id; 0x48 (broadcasting profile)
// has 8 more bits in front of the PB picture coding type.
int32_t ClassifyAvsFrame(const uint8_t* bytes, int32_t length, int32_t profile);
int32_t ClassifyH264Frame(const uint8_t* bytes, int32_t length);
// H.265: the first picture unit decides; an IRAP picture is 16, a sub-layer
// non-reference picture 18, any other 17 (0 without a picture unit).
int32_t ClassifyH265Frame(const uint8_t* bytes, int32_t length);
int32_t ClassifyMpeg4Frame(const uint8_t* bytes, int32_t length);
