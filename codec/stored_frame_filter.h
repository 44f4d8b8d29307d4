// Rewrites of H.264, H.265 and other video frames as containers store them into the
// form the parsers and decoders take: length-prefixed NAL units into
// start-code form, and the parameter sets in front of key frames. Indexed
// splitters call these for every frame they read.
#pragma once

#include "foundation/vq_data.h"

#include <cstdint>

// Writes the slices of a frame of length-prefixed NAL units (a big-endian
// length of lengthSize 1, 2 or 4 bytes in front of each) to out in start-code
// form, with keyPrefix in front of each IDR slice; other units are left out.
// Returns the frame type of what was written. When there is nothing to
// convert (another lengthSize, a frame no longer than one length) out stays
// as it is and type is returned; when the lengths do not add up out is
// emptied and type is returned, so that the frame goes out as stored.
int32_t LengthPrefixedToStartCodes(VQData frame, int32_t lengthSize, VQData keyPrefix,
                                   int32_t type, VQBuffer* out);

// The same for H.265: every unit but access-unit delimiters is kept, and
// keyPrefix (the configuration's parameter sets) goes in front of a frame
// holding an IRAP picture, before the frame's own parameter sets.
int32_t LengthPrefixedH265ToStartCodes(VQData frame, int32_t lengthSize, VQData keyPrefix,
                                       int32_t type, VQBuffer* out);

// Appends keyPrefix, then the frame, to out; out is emptied when the frame
// cannot be appended after the prefix.
void PrefixKeyFrame(VQData frame, VQData keyPrefix, VQBuffer* out);
