// Stream description from an MPEG-4 objectTypeIndication and its
// decoder-specific data (MP4 'esds').
#pragma once

#include "foundation/media_format.h"
#include "foundation/vq_data.h"

#include <cstdint>

// Sets the video or audio codec of format for the object type, and from the
// decoder-specific data what it gives: for 0x20 (MPEG-4 video) and 0x21
// (H.264) the data is also copied into config (when given) and the picture
// size is taken from it; for 0x40 (AAC) the sample rate and channel layout.
// Sizes and rates are replaced only when the data yields them. Returns 1 for
// a known object type, 0 (format untouched) for any other.
int32_t SetFormatFromObjectType(int32_t objectType, const VQData& specificInfo,
                                VQMediaFormat* format, VQBuffer* config);
